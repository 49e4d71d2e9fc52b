/*
 * Frees disk space in two ways: by clearing a fixed table of leftover directories, and by asking
 * the file system through fsctl to purge files. purge_orphans does the first, fsPurgeable and
 * fsPurge the second, and PurgardStart connects them to a daily activity, a low-disk event stream
 * and, outside corvexos, the Reclaimo info callbacks. The urgency selects the table entries and
 * sets the purge flags. An atomic flag keeps directory sweeps from overlapping. Requests and
 * answers are dictionaries, and the answer to a purge starts as a copy of its request.
 */
#include "PurgeHelper.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "SubmissionClient.h"
#include "kvfs/KVFS.h"
#include "reclaimo/Reclaimo.h"
#include "reclaimo/ReclaimoFiles.h"
#include "reclaimo/ReclaimoVolume.h"
#include "system/Activity.h"
#include "system/Dispatch.h"
#include "system/Log.h"
#include "system/Transaction.h"
#include "system/Variant.h"

namespace {

constexpr const char* kVariantSubsystem = "com.korvane.purgard";
constexpr const char* kDailyActivity = "com.korvane.purgard.daily";
constexpr const char* kLowDiskStream = "com.korvane.dispatch.vfs";
// Shares one integer with the urgency threshold in the orphan table, so thresholds must stay below
// 8.
constexpr int kClearerFlagBit = 0x8;
constexpr uint32_t kPurgeAlways = 0x10;

const os_log_t& purgeLog() {
    static const os_log_t log = RQGetLogHandle("client");
    return log;
}

// Nonzero while one caller sweeps the orphan directories; set and cleared in purge_orphans.
std::atomic<uint8_t> gPurgeOrphansInProgress{0};

struct RootVolumeState {
    std::string mountPoint;
    uint64_t freespace;
};
// Reads the root volume's free space for the log lines around a sweep. When the volume cannot be
// opened the figure is UINT64_MAX, which marks it as unknown.
RootVolumeState rootVolumeState() {
    std::string root = getRootVolume();
    auto volume = ReclaimoVolume::volumeWithMountpoint(root);
    if (!volume) return {root, UINT64_MAX};
    return {volume->mountPoint(), volume->freespace()};
}

void iterate_orphans(int urgency) {
    for (const OrphanPath& entry : OrphanPathTable()) {
        // Masking out the clearer bit leaves the threshold: 12 is 8 + 4, so that entry needs
        // urgency 4 or more, while 9 and 1 both need only 1. They differ in the second argument
        // given to nuke_dir, 1 for 9 and 0 for 1.
        if ((entry.value & ~kClearerFlagBit) > urgency) continue;
        std::string path = entry.path;
        os_log(purgeLog(), "iterate_orphans calling block: %@", path);
        os_log(purgeLog(), "%d purge_orphans urgency: %d, clearing: %s", __LINE__, urgency,
               entry.path);
        nuke_dir(entry.path, (entry.value & kClearerFlagBit) ? 1 : 0);
    }
}

uint64_t numberOrZero(const FKValue& v) {
    return v.isNumber() ? v.unsignedIntegerValue() : 0;
}

FKValue bytes(uint64_t n) {
    return FKValue(static_cast<unsigned long long>(n));
}

// The measured gain of free space, 0 when it cannot be told or did not grow.
uint64_t measuredGain(uint64_t freeBefore, uint64_t freeNow) {
    // An unknown starting figure is UINT64_MAX, which no reading exceeds, so the second test
    // covers that case and the subtraction cannot wrap.
    if (freeNow == UINT64_MAX || freeNow <= freeBefore) return 0;
    return freeNow - freeBefore;
}

// Sends the purge request until the retry rule says stop. False (errno kept) when a request
// failed; attempts counts the requests that succeeded.
bool sendPurge(const std::string& path, kvfs_purge_files& record, uint64_t requested,
               uint64_t freeBefore, const ReclaimoVolume* volume, int* attempts, int* err) {
    while (true) {
        // The call overwrites this field with the amount it reports, so the request has to be
        // written again before each attempt.
        record.amount = requested;
        if (fsctl(path.c_str(), KVFSIOC_PURGE_FILES, &record, 0) != 0) {
            *err = errno;
            return false;
        }
        ++*attempts;
        // Always compared with the free space from before the first attempt, so the retry rule
        // sees the gain of all attempts together.
        uint64_t freeAfter = volume ? volume->freespace() : UINT64_MAX;
        if (!shouldRetryPurge(freeBefore, freeAfter, requested, record.amount, *attempts))
            return true;
    }
}

std::string failureText(uint64_t purged, int urgency, uint32_t flags, const std::string& path,
                        const std::string& reason) {
    // snprintf cuts the text at 1023 characters, so with a very long path the reason at the end is
    // what gets lost.
    char text[1024];
    std::snprintf(
        text, sizeof text, "KVFSIOC_PURGE_FILES failed: %llu at urgency %d (0x%x) on %s : %s",
        static_cast<unsigned long long>(purged), urgency, flags, path.c_str(), reason.c_str());
    return text;
}

// Makes sure the callbacks answer with a numeric amount: a missing or non-numeric one becomes 0.
// When nothing was computed, the request itself serves as the answer.
FKDictionary answerWithAmount(const std::optional<FKDictionary>& computed,
                              const FKDictionary& request) {
    FKDictionary answer = computed ? *computed : request;
    FKValue amount = FKValue(answer).objectForKey(RECLAIMO_AMOUNT);
    answer[RECLAIMO_AMOUNT] = bytes(numberOrZero(amount));
    return answer;
}

}  // namespace

// Each value packs the lowest urgency that clears the directory together with the clearer bit 0x8.
// The table is built once, on the first call, and shared from then on.
const std::vector<OrphanPath>& OrphanPathTable() {
    static const std::vector<OrphanPath> table = {
        {"/private/var/.ReclaimoDiscardedCaches", 1},
        {"/private/var/dxmcores", 10},
        {"/private/var/dirs_cleaner/", 9},
        {"/private/var/log", 12},
        {"/private/var/logs", 12},
        {"/private/var/mobile/Library/Caches/com.korvane.ReclaimoAppContainerCaches.deathrow", 1},
        {"/private/var/mobile/Library/Caches/"
         "com.korvane.ReclaimoAppContainerCaches.discardedCaches",
         1},
        {"/private/var/mobile/Library/Caches/com.korvane.reclaimo/"
         "com.korvane.ReclaimoAppContainerCaches.discardedCaches",
         9},
        {"/private/var/mobile/Library/Logs", 12},
        {"/private/var/mobile/dirs_cleaner/", 9},
        {"/private/var/root/Library/Logs", 12},
        {"/private/var/wireless/Library/Logs", 12},
    };
    return table;
}

// Urgencies are clamped to 0 through 4 and each step shifts the flag left by one bit: 0 gives
// 0x10, 2 gives 0x40, and 4 or more gives 0x100.
uint32_t PurgeFlagsForUrgency(int urgency) {
    int row = urgency < 0 ? 0 : (urgency > 4 ? 4 : urgency);
    return uint32_t(0x10) << row;
}

void purge_orphans(int urgency) {
    RootVolumeState before = rootVolumeState();
    os_log(purgeLog(), "%d purge_orphans ENTRY urgency: %d : %@ freespace: %llu", __LINE__, urgency,
           before.mountPoint, static_cast<unsigned long long>(before.freespace));
    // The exchange returns the previous value, so of several simultaneous callers only the one
    // that saw 0 does the sweep. The others do not wait for it; they skip to the exit log line.
    uint8_t wasRunning = gPurgeOrphansInProgress.exchange(1, std::memory_order_acq_rel);
    if (!wasRunning) {
        iterate_orphans(urgency);
        if (os_variant_is_corvexos(kVariantSubsystem)) {
            os_log(purgeLog(), "%d purge_orphans urgency: %d, clearing /tmp/", __LINE__, urgency);
            nuke_dir("/tmp/", 1);
        }
        // Cleared only by the caller that set it. An early return added above this line would
        // block each later sweep for the life of the process.
        gPurgeOrphansInProgress.store(0, std::memory_order_release);
    }
    RootVolumeState after = rootVolumeState();
    os_log(purgeLog(), "%d purge_orphans EXIT urgency: %d : %@ freespace: %llu", __LINE__, urgency,
           after.mountPoint, static_cast<unsigned long long>(after.freespace));
}

// Asks the file system how much it could purge on the requested volume. Returns nothing when no
// volume can be determined or the query fails; otherwise it lists the bytes under each type's
// service name.
std::optional<FKDictionary> fsPurgeable(const FKDictionary& request) {
    FKValue req(request);
    auto path = mapVolume(evaluateStringProperty(req.objectForKey(RECLAIMO_VOLUME)), 0);
    if (!path) {
        os_log_error(purgeLog(), "No volume specified, returning NULL dictionary");
        return std::nullopt;
    }
    kvfs_purgeable_stats stats;
    std::memset(&stats, 0, sizeof stats);
    if (fsctl(path->c_str(), KVFSIOC_GET_PURGEABLE_STATS, &stats, 0) != 0) {
        os_log_error(purgeLog(), "KVFSIOC_GET_PURGEABLE_STATS: %s", std::strerror(errno));
        return std::nullopt;
    }
    FKDictionary answer;
    FKDictionary items;
    for (int t = 0; t < KVFS_PURGEABLE_TYPE_COUNT; ++t) {
        auto name = serviceForFSPurgeableType(t);
        // Types without a service name are left out of the answer altogether.
        if (!name) continue;
        items[*name] = bytes(stats.bytes[t]);
        // The total amount is the figure of type 0 alone, not a sum over the types.
        if (t == 0) answer[RECLAIMO_AMOUNT] = bytes(stats.bytes[0]);
        os_log(purgeLog(), "[%d] fsPurgeable type: %{public}@, count: %lld bytes for %lld files", t,
               *name, static_cast<long long>(stats.bytes[t]),
               static_cast<long long>(stats.files[t]));
    }
    answer[RECLAIMO_ITEMIZED_PURGEABLE] = FKValue(std::move(items));
    os_log(purgeLog(), "fsPurgeable: %{public}@", FKValue(answer));
    return answer;
}

// Asks for another attempt when the measured gain is below the request and also below 30 percent
// of what was reported. With 1000 requested and reported, a gain of 200 retries because 300
// exceeds 200, while a gain of 400 stops. The fifth attempt is the last in any case.
bool shouldRetryPurge(uint64_t freeBefore, uint64_t freeAfter, uint64_t requested,
                      uint64_t reported, int attempt) {
    // Other writers may shrink the free space meanwhile; that counts as a gain of 0 instead of
    // wrapping around.
    uint64_t freed = freeAfter < freeBefore ? 0 : freeAfter - freeBefore;
    if (freed >= requested || attempt > 4 || !(double(reported) * 0.3 > double(freed)))
        return false;
    os_log(purgeLog(),
           "KVFS freed much less than reported - suggesting a retry. Actually Freed (%llu), "
           "Requested (%llu), Reported (%llu).",
           static_cast<unsigned long long>(freed), static_cast<unsigned long long>(requested),
           static_cast<unsigned long long>(reported));
    return true;
}

// Purges either the whole volume or one service type after another, depending on whether the
// request names services. Returns nothing if the volume or amount is missing; a failed purge still
// returns a dictionary, with an error text and an amount of 0.
std::optional<FKDictionary> fsPurge(const FKDictionary& request, int urgency) {
    os_log(purgeLog(), "fsPurge: urgency %d, info: %@", urgency, FKValue(request));
    // The answer starts as the request, so keys that are not replaced below come back unchanged.
    FKDictionary copy = request;
    FKValue req(request);
    std::optional<std::string> volumeText =
        evaluateStringProperty(req.objectForKey(RECLAIMO_VOLUME));
    auto path = mapVolume(volumeText, 0);
    auto volume = path ? ReclaimoVolume::volumeWithPath(*path) : nullptr;
    auto requested = evaluateNumberProperty(req.objectForKey(RECLAIMO_AMOUNT));
    FKValue services = req.objectForKey(RECLAIMO_SERVICES);
    if (!path || !requested) {
        os_log_error(purgeLog(), "Parameter error, incomplete info dict: %@", FKValue(request));
        return std::nullopt;
    }
    kvfs_purge_files record;
    std::memset(&record, 0, sizeof record);
    const uint32_t rowFlags = PurgeFlagsForUrgency(urgency) | kPurgeAlways;
    bool failed = false;
    std::string reason;
    uint64_t figure = 0;  // the purged amount (whole volume) or the running total

    const FKArray* names = services.asArray();
    // A missing list, a value that is not an array and an empty array all mean the whole volume.
    if (!names || names->empty()) {
        uint64_t freeBefore = volume ? volume->freespace() : UINT64_MAX;
        record.flags = rowFlags;
        int attempts = 0;
        int err = 0;
        failed = !sendPurge(*path, record, *requested, freeBefore, volume.get(), &attempts, &err);
        uint64_t freeNow = volume ? volume->freespace() : UINT64_MAX;
        uint64_t measured = measuredGain(freeBefore, freeNow);
        // After a single request the file system's own report is used. After several, the record
        // holds only the last report, so the measured gain over all of them is taken.
        figure = attempts < 2 ? record.amount : measured;
        os_log(purgeLog(),
               "fsPurge: amountPurged %llu postPurgeFreespace %llu prePurgeFreespace %llu",
               static_cast<unsigned long long>(figure), static_cast<unsigned long long>(freeNow),
               static_cast<unsigned long long>(freeBefore));
        if (failed)
            reason = std::strerror(err);
        else
            copy[RECLAIMO_AMOUNT] = bytes(figure);
    } else {
        uint64_t remaining = *requested;
        bool anyService = false;
        bool done = false;
        for (const FKValue& nameValue : *names) {
            record.flags = rowFlags;
            const std::string* name = nameValue.asString();
            auto type = name ? fsPurgeableTypeForService(*name) : std::nullopt;
            // A name that is not a string or has no purgeable type is skipped, so one unknown
            // service does not stop the others.
            if (!type) continue;
            os_log(purgeLog(), "fsPurge: adding service %@ (%u), amount: %@", *name,
                   unsigned(*type), bytes(remaining));
            // Restricts the request to the type stored in the record; the whole-volume branch
            // leaves this flag out.
            record.flags |= KVFS_PURGE_ONE_TYPE;
            record.type = uint32_t(*type);
            uint64_t freeBefore = volume ? volume->freespace() : UINT64_MAX;
            int attempts = 0;
            int err = 0;
            if (!sendPurge(*path, record, remaining, freeBefore, volume.get(), &attempts, &err)) {
                failed = true;
                reason = std::strerror(err);
                // The first failing service ends the loop, and the services after it are not
                // tried.
                break;
            }
            uint64_t freeNow = volume ? volume->freespace() : UINT64_MAX;
            uint64_t amount = attempts == 1 ? record.amount : measuredGain(freeBefore, freeNow);
            figure += amount;
            os_log(purgeLog(),
                   "fsPurge: amountPurged %llu postPurgeFreespace %llu prePurgeFreespace %llu",
                   static_cast<unsigned long long>(figure),
                   static_cast<unsigned long long>(freeNow),
                   static_cast<unsigned long long>(freeBefore));
            anyService = true;
            if (figure >= remaining) {
                done = true;
                break;
            }
            remaining -= amount;
        }
        // Reached without any request having been sent, because no name in the list mapped to a
        // type. This is reported as a failure so that it does not look like a purge that freed 0
        // bytes.
        if (!failed && !done && !anyService) {
            failed = true;
            figure = 0;
            reason = "no service of the request has a purgeable type";
        }
        if (!failed) copy[RECLAIMO_AMOUNT] = bytes(figure);
    }
    if (failed) {
        // The error text keeps the figure reached before the failure, while the answer's amount is
        // set to 0.
        std::string text = failureText(figure, urgency, record.flags, *path, reason);
        os_log_error(purgeLog(), "%{public}@", text);
        copy[RECLAIMO_ERROR] = FKValue(text);
        copy[RECLAIMO_AMOUNT] = bytes(0);
    }
    os_log(
        purgeLog(), "fsPurge: %llu at urgency %d (flags: 0x%x) on %{public}s (%{public}@)",
        static_cast<unsigned long long>(numberOrZero(FKValue(copy).objectForKey(RECLAIMO_AMOUNT))),
        urgency, record.flags, path->c_str(), volumeText);
    return copy;
}

std::optional<FKDictionary> purgeableCallback(int urgency, const FKDictionary& request) {
    (void)urgency;  // always the low urgency, whatever is asked
    purge_orphans(kReclaimoUrgencyLow);
    return answerWithAmount(fsPurgeable(request), request);
}

// Submits the analytics logs, at the very highest urgency only, before the sweep, because the
// orphan table includes log directories. A missing submission class or a failed submission is
// logged and does not hold up the purge.
std::optional<FKDictionary> purgeCallback(int urgency, const FKDictionary& request) {
    auto cls = QSASubmissionClientClass();
    if (!cls) {
        os_log_error(purgeLog(),
                     "Unable to get QSASubmissionClient FKClassFromString:QSASubmissionClient");
    } else if (urgency == kReclaimoUrgencyVeryHigh) {
        FKObjectPtr client = cls->allocInit();
        if (cls->perform(client, "submit").boolValue())
            os_log(purgeLog(), "Qsanalytics logs submitted successfully.");
        else
            os_log_error(purgeLog(), "Failed to submit qsanalytics logs.");
    }
    purge_orphans(urgency);
    return answerWithAmount(fsPurge(request, urgency), request);
}

// Sweeps the orphan directories and then, on builds without internal diagnostics, also empties the
// two Faultcatch directories. It returns no dictionary on either path.
std::optional<FKDictionary> periodic(int, const FKDictionary&) {
    os_log(purgeLog(), "PERIODIC ENTRY");
    purge_orphans(kReclaimoUrgencyHigh);
    if (os_variant_has_internal_diagnostics("com.korvane.reclaimo")) {
        os_log(purgeLog(), "customerReleaseBuild: internal build");
        return std::nullopt;
    }
    os_log(purgeLog(), "customerReleaseBuild: not an internal build");
    for (const char* dir :
         {"/var/mobile/Library/Faultcatch/", "/var/mobile/Library/Logs/Faultcatch/"}) {
        std::string d = dir;
        os_log(purgeLog(), "Customer build, clearing %@", d);
        traverse_directory(dir, [](const std::string&, ReclaimoDirectoryEntry& entry) {
            // Directories are entered but stay in place; each other entry is unlinked relative to
            // its parent's descriptor, so no full path has to be built.
            if (entry.isDirectory)
                entry.descend = true;
            else
                ::unlinkat(entry.parentFd, entry.name, 0);
            return true;
        });
    }
    return std::nullopt;
}

void PurgardDailyActivity(const relm_activity_t& activity) {
    os_log(purgeLog(), "%d com.korvane.purgard.daily relm activity handler ENTRY", __LINE__);
    // Held in a local variable so that the transaction spans the whole handler, including the
    // sweep.
    os_transaction_t transaction = os_transaction_create(kDailyActivity);
    // The handler may be called in other activity states too; those calls only log their entry and
    // exit.
    if (relm_activity_get_state(activity) == RELM_ACTIVITY_STATE_RUN) {
        os_log(purgeLog(),
               "%d com.korvane.purgard.daily relm activity handler calling "
               "purge_orphans(kReclaimoUrgencyLow)",
               __LINE__);
        purge_orphans(kReclaimoUrgencyLow);
    }
    os_log(purgeLog(), "%d com.korvane.purgard.daily relm activity handler EXIT", __LINE__);
}

// Acts on corvexos only. It sweeps and purges when the root volume is among those short of space,
// and otherwise just logs the volumes it skipped.
void PurgardLowDiskEvent(const relm_object_t& event, bool corvex) {
    if (!corvex) return;
    const void* eventPointer = event.get();
    os_log(purgeLog(), "%d com.korvane.dispatch.vfs relm stream handler ENTRY, event: %p", __LINE__,
           eventPointer);
    relm_dictionary_apply(event, [](const char* key, const relm_object_t& value) {
        os_log(purgeLog(), "\tkey: %s, value: %@", key, relm_copy_description(value));
        return true;
    });
    os_transaction_t transaction = os_transaction_create("com.korvane.purgard.low_disk_event");
    os_activity_initiate("com.korvane.purgard.handle_vfs_relm", OS_ACTIVITY_FLAG_DEFAULT, [&] {
        // A volume can be listed under more than one level; the set keeps it once.
        std::set<std::string> volumes;
        for (const auto& [level, list] : lowSpaceVolumes()) {
            const FKArray* maps = list.asArray();
            if (!maps) continue;
            for (const FKValue& m : *maps)
                if (auto v = evaluateStringProperty(m.objectForKey(RECLAIMO_VOLUME)))
                    volumes.insert(*v);
        }
        std::string root = getRootVolume();
        if (volumes.count(root)) {
            os_log(purgeLog(),
                   "%d com.korvane.dispatch.vfs relm stream handler calling purge_orphans event: "
                   "%p, corvex: %s, urgency: %d",
                   __LINE__, eventPointer, corvex ? "YES" : "NO", kReclaimoUrgencyVeryHigh);
            purge_orphans(kReclaimoUrgencyVeryHigh);
            // Queried after the sweep, so the amount reflects what is still purgeable, and that
            // same amount is then requested from fsPurge.
            auto answer = fsPurgeable(FKDictionary{{RECLAIMO_VOLUME, FKValue(root)}});
            FKValue amount = answer ? FKValue(*answer).objectForKey(RECLAIMO_AMOUNT) : FKValue();
            // No amount means that the query failed or that type 0 had no name, and then there is
            // nothing to ask for.
            if (amount)
                fsPurge(FKDictionary{{RECLAIMO_VOLUME, FKValue(root)}, {RECLAIMO_AMOUNT, amount}},
                        kReclaimoUrgencyVeryHigh);
        } else {
            FKArray names;
            for (const auto& v : volumes) names.push_back(FKValue(v));
            os_log(purgeLog(), "Skipping low disk event %p for %@", eventPointer,
                   FKValue(std::move(names)));
        }
    });
    os_log(purgeLog(), "%d com.korvane.dispatch.vfs relm stream handler EXIT, event: %p", __LINE__,
           eventPointer);
}

// Registers the entry points once at startup. Both signal sources deliver on the main queue, so
// the caller has to run that queue afterwards or the process will not react to SIGTERM and
// SIGQUIT.
void PurgardStart() {
    (void)OrphanPathTable();
    // Read once and captured by value, so the stream handler keeps using the answer from startup.
    // On corvexos the low-disk events do the purging; elsewhere the info callbacks are registered
    // instead.
    const bool corvex = os_variant_is_corvexos(kVariantSubsystem);
    relm_activity_register(kDailyActivity, RELM_ACTIVITY_CHECK_IN, PurgardDailyActivity);
    relm_set_event_stream_handler(
        kLowDiskStream, dispatch_get_global_queue(QOS_CLASS_UTILITY, 0),
        [corvex](relm_object_t event) { PurgardLowDiskEvent(event, corvex); });
    if (!corvex)
        ReclaimoRegisterInfoCallbacks("com.korvane.purgard", purgeableCallback, purgeCallback,
                                      nullptr, periodic);
    struct Exit {
        int signal;
        const char* line;
    };
    // Ignoring the signal first turns off its default action, which would end the process before
    // the dispatch source could log the line and exit with status 0.
    for (const Exit& e : {Exit{SIGTERM, "RECEIVED SIGTERM"}, Exit{SIGQUIT, "RECEIVED SIGQUIT"}}) {
        ::signal(e.signal, SIG_IGN);
        dispatch_source_t source = dispatch_source_create(
            DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(e.signal), 0, dispatch_get_main_queue());
        // Copied out of the loop variable because the handler runs long after the loop has ended;
        // the pointer leads to a string literal and stays valid.
        const char* line = e.line;
        dispatch_source_set_event_handler(source, [line] {
            os_log(purgeLog(), std::string_view(line));
            std::exit(0);
        });
        dispatch_activate(source);
    }
}
