/*
 * Builds the tracker domain list and shares it in three ways: a snapshot in memory, a trie file on
 * disk and a notification carrying the list's time. A build merges the web list and the app lists
 * into one working map keyed by domain, derives the dictionary, array, trie entries and counts
 * from it, stores them under the lock, and then writes the trie before it posts the notification.
 * Builds run one at a time on a serial queue, and once a list exists later builds return at once
 * unless test domains reset it.
 */
#include "TrackerDomainList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uidna.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "PlexauxInitCommandSteps.h"
#include "credora/CRDTrackingDomainInfo.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKASCIILowercase.h"
#include "fundra/FKFileAttributes.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/RapidJson.h"
#include "plexon/PXLog.h"
#include "plexon/PXResources.h"
#include "plexon/PXTrie.h"
#include "system/Dispatch.h"
#include "system/Lock.h"
#include "system/Notify.h"

namespace {

constexpr size_t kMaxAppListBytes = 64u << 20;
constexpr const char* kTestOwner = "<Test Owner>";

// Guards the snapshot. The exists flag is atomic so that trackerListExists() can read it without
// taking the lock.
os_unfair_lock TrackerListLock = OS_UNFAIR_LOCK_INIT;
std::atomic<bool> gListExists{false};
int gReadyToken = -1;  // touched only on the build queue

// TrackerListState and the build queue are never destroyed: the init command's build may still
// run while the process exits.
TrackerListSnapshot& trackerListState() {
    static FKNoDestroy<TrackerListSnapshot> state;
    return state.get();
}

// Every build runs on this queue, so two builds never share the temporary file.
const dispatch_queue_t& buildQueue() {
    static FKNoDestroy<dispatch_queue_t> queue(
        dispatch_queue_create("tracker domain list build", nullptr));
    return queue.get();
}

// mergeAppDomainFile:into:creationTime: (false after its log).
bool mergeAppDomainFile(const std::string& path, TrackerWorkingList& list, double* creationTime) {
    std::optional<FKData> data = FKReadFile(path, kMaxAppListBytes);
    if (!data || data->empty()) {
        os_log_error(px_log_obj(), "No App tracker domain file metadata or data");
        return false;
    }
    std::optional<FKDate> created = FKFileCreationDate(path);
    if (!created) {
        os_log_error(px_log_obj(), "No App tracker domain file creation date");
        return false;
    }
    // A merge that fails midway leaves the members it had already added in the list. The caller
    // must then drop the whole working list, as build() does by returning.
    if (!mergeAppDomainData(
            std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), list)) {
        os_log_error(px_log_obj(), "App tracker domain list invalid");
        return false;
    }
    *creationTime = created->timeIntervalSinceReferenceDate();
    return true;
}

void publish(double listTimestamp) {
    // The token is registered once and reused by later builds. A failed registration puts it back
    // to -1, so the next publish tries again.
    if (gReadyToken == -1 &&
        notify_register_check(kTrackerInfoReadyNotification, &gReadyToken) != NOTIFY_STATUS_OK) {
        gReadyToken = -1;
        os_log_error(px_log_obj(), "Failed to register for the %s notification",
                     kTrackerInfoReadyNotification);
        return;
    }
    // The state is the list time in whole seconds: 700000000.75 becomes 700000000. Zero and
    // negative times become 0, since converting a negative double to an unsigned integer is
    // undefined.
    uint64_t state = listTimestamp > 0 ? uint64_t(listTimestamp) : 0;
    // The state is set before the post, so a client woken by the notification already reads the
    // new time.
    uint32_t status = notify_set_state(gReadyToken, state);
    if (status == NOTIFY_STATUS_OK) {
        notify_post(kTrackerInfoReadyNotification);
        os_log(px_log_obj(), "Posted to %s", kTrackerInfoReadyNotification);
    } else {
        os_log(px_log_obj(), "Failed to set the state for the %s notification (status %d)",
               kTrackerInfoReadyNotification, int(status));
    }
}

// Steps 11 and 12: keeps a trie file whose stamp matches, else builds a new one. A build with
// test domains always rebuilds and stamps the file 0, so the next real build replaces it.
void writeTrie(const std::vector<px_tracker_entry>& entries, int64_t prefixCount, int64_t byteCount,
               double listTimestamp, bool testDomainsGiven) {
    static const char* const kFunction = "fetchTrackerDomainList";
    const std::string triePath = FKDevicePath(kTrackerInfoPath);
    const std::string tempPath = FKDevicePath(kTrackerInfoTempPath);
    uint64_t newStamp = testDomainsGiven ? 0 : (listTimestamp > 0 ? uint64_t(listTimestamp) : 0);
    uint64_t oldStamp = 0;
    {
        px_trie_t trie;
        if (px_trie_init_from_file(&trie, triePath.c_str())) {
            oldStamp = trie.timestamp;
            px_trie_free(&trie);
            // The stamp is compared in whole seconds, so a list time of 700000000.9 keeps a file
            // stamped 700000000. The old trie is freed before this return, and its stamp is copied
            // out first because the log below still needs it.
            if (!testDomainsGiven && oldStamp == newStamp) {
                os_log(px_log_obj(), "No need to re-build the tracker domain trie");
                return;
            }
        } else {
            os_log(px_log_obj(), "%s: failed to open mmap file %s: %s", kFunction, kTrackerInfoPath,
                   std::strerror(errno));
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(tempPath).parent_path(), ec);
    // The new trie is built beside the real one, so readers never see it half written. O_TRUNC
    // clears what an interrupted build left behind, and O_NOFOLLOW makes the open fail if the
    // temporary path is a symbolic link.
    int fd = ::open(tempPath.c_str(),
                    O_CREAT | O_RDWR | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    os_log(px_log_obj(), "%s: Created new mmap file %s (old ts %llu new ts %llu)", kFunction,
           kTrackerInfoTempPath, (unsigned long long)oldStamp, (unsigned long long)newStamp);
    // The data is synced before the rename, so that after a crash the final name does not point at
    // contents that never reached the disk.
    bool written =
        px_tracker_build_trie(entries, prefixCount, byteCount, fd, newStamp) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        os_log_error(px_log_obj(), "%s: failed to write %s: %s", kFunction, kTrackerInfoTempPath,
                     std::strerror(errno));
        ::unlink(tempPath.c_str());
        return;
    }
    // The rename swaps the file in one step. A process that has the old trie mapped keeps its old
    // contents, which would not hold if the file were rewritten in place.
    if (::rename(tempPath.c_str(), triePath.c_str()) != 0) {
        // errno is saved first because the logging call may change it.
        int e = errno;
        os_log_fault(px_log_obj(), "Failed to move %s to %s: [%d] %s", kTrackerInfoTempPath,
                     kTrackerInfoPath, e, std::strerror(e));
    }
}

void build(const relm_object_t& testDomains, bool isInit) {
    bool testDomainsGiven = false;
    // Only an array counts as test domains, even an empty one; a value of another type is ignored
    // and the build runs as a normal one. The old list is dropped before the new one is ready, so
    // a failure further down leaves no list at all.
    if (testDomains && relm_get_type(testDomains) == RELM_TYPE_ARRAY) {
        std::lock_guard<os_unfair_lock> guard(TrackerListLock);
        trackerListState() = TrackerListSnapshot{};
        gListExists = false;
        testDomainsGiven = true;
    }
    // Checked on the build queue, so a caller that waited behind another build finds that build's
    // list and does not repeat the work.
    if (gListExists.load()) return;

    TrackerWorkingList working;
    if (testDomainsGiven) {
        size_t count = relm_array_get_count(testDomains);
        for (size_t i = 0; i < count; ++i) {
            relm_object_t v = relm_array_get_value(testDomains, i);
            if (!v || relm_get_type(v) != RELM_TYPE_STRING) continue;
            // Test domains go in first, and the merges below only add source bits to an entry that
            // exists. A test domain that is also on the web list therefore keeps the test owner
            // and stays unable to block requests.
            working[relm_string_get_string_ptr(v)] = TrackerWorkingEntry{
                kTestOwner, kTrackerSourceWeb | kTrackerSourceApp, false, false};
        }
    }

    // The web list.
    auto records = _CRDTrackingDomainInfo::trackingDomainInfoWithDomains(nullptr);
    std::optional<FKDate> webUpdated = _CRDTrackingDomainInfo::lastDatabaseUpdate();
    // The update time is as necessary as the records, because the list timestamp is worked out
    // from it.
    if (!records || !webUpdated) {
        os_log_error(px_log_obj(), "No Web tracker domain list");
        os_log_error(px_log_obj(), "Failed to retrieve tracker domain list for Web");
        return;
    }
    double webTime = webUpdated->timeIntervalSinceReferenceDate();
    os_log(px_log_obj(), "Tracker domain info retrieved - count %lu (last update %@)",
           (unsigned long)records->size(), *webUpdated);
    bool canBlockSupported = _CRDTrackingDomainInfo::canBlockRequestSupported();
    int added = 0, skipped = 0;
    for (const auto& record : *records) {
        if (!(record->source() & kTrackerSourceWeb)) {
            ++skipped;
            continue;
        }
        auto [it, inserted] = working.try_emplace(record->domain());
        if (!inserted) {
            // A domain already present keeps its owner and its blocking flag. It still counts as
            // added in the log, so that number can exceed the number of new entries.
            it->second.source |= kTrackerSourceWeb;
        } else {
            it->second.owner = record->ownerName();
            it->second.source = record->source();
            it->second.hasCanBlockRequest = true;
            it->second.canBlockRequest = canBlockSupported && record->canBlockRequest();
        }
        ++added;
    }
    os_log(px_log_obj(), "Added %d Web domains, skipped %d non-Web domains", added, skipped);

    // The installed app list, then the test app list.
    double appTime = 0, testTime = 0;
    std::optional<std::string> appPath = PXResourcesCopyAppTrackingDomainsPath();
    // Without an installed app list nothing is stored or published, even though the web list was
    // read, and the exists flag stays false so that a later fetch starts over.
    if (!appPath) {
        os_log(px_log_obj(), "No App tracker domain file found");
        return;
    }
    if (!mergeAppDomainFile(*appPath, working, &appTime)) {
        os_log_error(px_log_obj(), "Failed to retrieve tracker domain list for App");
        return;
    }
    std::optional<std::string> testPath = PXResourcesCopyTestAppTrackingDomainsPath();
    // The test app list is optional: when it is absent its time stays 0 and the build goes on.
    // When it is present but cannot be merged, the build stops.
    if (!testPath) {
        os_log_error(px_log_obj(), "No Test App tracker domain file found");
    } else if (!mergeAppDomainFile(*testPath, working, &testTime)) {
        os_log_error(px_log_obj(), "Failed to retrieve tracker test domain list for App");
        return;
    }

    TrackerDerivedList derived = deriveTrackerList(working);
    // The test list's time counts only when the web list is not newer than the app list. Web 500,
    // app 400, test 900 gives 500; web 400, app 500, test 900 gives 900.
    double listTimestamp = webTime > appTime ? webTime : std::max(appTime, testTime);
    {
        std::lock_guard<os_unfair_lock> guard(TrackerListLock);
        // An init build keeps only the timestamp, so the first fetch builds again to fill the
        // snapshot. If the sources have not changed, that second build finds a matching stamp and
        // leaves the trie file alone.
        if (!isInit) {
            trackerListState().domainDictionary = derived.domainDictionary;
            trackerListState().domainArray = derived.domainArray;
            trackerListState().uniquePrefixCount = derived.uniquePrefixCount;
            trackerListState().totalByteCount = derived.totalByteCount;
            gListExists = true;
        }
        trackerListState().listTimestamp = listTimestamp;
    }

    // The file work happens after the lock is released, so clients taking a snapshot do not wait
    // for the disk.
    writeTrie(derived.entries, derived.uniquePrefixCount, derived.totalByteCount, listTimestamp,
              testDomainsGiven);
    publish(listTimestamp);
}

}  // namespace

void fetchTrackerDomainList(const relm_object_t& testDomains, bool isInit) {
    // Blocks until the build has finished, which also keeps the captured references valid. It must
    // not be called from the build queue itself, where a synchronous dispatch would deadlock.
    dispatch_sync(buildQueue(), [&] { build(testDomains, isInit); });
}

TrackerListSnapshot trackerListSnapshot() {
    std::lock_guard<os_unfair_lock> guard(TrackerListLock);
    return trackerListState();
}

bool trackerListExists() {
    return gListExists.load();
}

TrackerDerivedList deriveTrackerList(const TrackerWorkingList& working) {
    TrackerDerivedList derived;
    // Every name that passes, under its ASCII form: a view of the working list's key, or of a
    // converted name kept in derived.storage.
    struct Named {
        std::string_view ascii;
        const TrackerWorkingEntry* entry;
        bool converted;
    };
    // These hold views of the keys and pointers to the entries of the working list, so that list
    // must not change while the derivation runs.
    std::vector<Named> names;
    names.reserve(working.size());
    {
        PunycodeConverter converter;
        char buffer[kPXTrackerMaxDomainLength];
        for (const auto& [domain, entry] : working) {
            std::string_view ascii = domain;
            bool converted = false;
            if (px_trie_has_high_ascii(domain.data(), domain.size())) {
                size_t n = px_tracker_validate_domain(
                    domain.data(), domain.size(), buffer, sizeof buffer,
                    [&converter](const char* name, size_t length, char* out, size_t capacity) {
                        return converter.punycodeName(name, length, out, capacity);
                    });
                // A name that cannot be converted is dropped and the rest go on. The upper bound
                // matters because the buffer holds just that many bytes, and copying more would
                // read past its end.
                if (n == 0 || n > kPXTrackerMaxDomainLength) {
                    os_log_error(px_log_obj(), "Failed to puny-code domain");
                    continue;
                }
                // The buffer is reused for the next name, so the result is copied into storage.
                // Views of stored names are kept, so adding to storage must not move the strings
                // already there.
                ascii = derived.storage.emplace_back(buffer, n);
                converted = true;
            }
            if (ascii.empty() || ascii.size() > kPXTrackerMaxDomainLength) continue;
            names.push_back({ascii, &entry, converted});
        }
    }
    // One entry per ASCII name (a converted name may meet a listed one; one of them wins, as in
    // a dictionary), in name order, so the dictionary is built without searching.
    std::sort(names.begin(), names.end(),
              [](const Named& a, const Named& b) { return a.ascii < b.ascii; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const Named& a, const Named& b) { return a.ascii == b.ascii; }),
                names.end());

    os_log(px_log_obj(), "Deriving unique prefixes for %lu tracker domains",
           (unsigned long)names.size());
    // The total length is reserved up front because reversedNames holds views into this one
    // string. A reallocation during a later append would leave the earlier views dangling.
    size_t reversedBytes = 0;
    for (const Named& n : names) reversedBytes += n.ascii.size();
    std::string reversed;
    reversed.reserve(reversedBytes);
    std::vector<std::string_view> reversedNames;
    reversedNames.reserve(names.size());

    // Entries are values that nothing changes once built, so domains with the same owner and
    // flags share one entry object (a list has far fewer owners than domains).
    const relm_object_t yes = relm_bool_create(true), no = relm_bool_create(false);
    // The eight slots are the combinations of three flags: a blocking entry on the app list only
    // uses 1 | 4 = slot 5. The keys are views of owner strings held by the working list.
    std::unordered_map<std::string_view, std::array<relm_object_t, 8>> entriesByOwner;
    relm::Dictionary dictionary;
    relm::Array array;
    array.reserve(names.size());
    derived.entries.reserve(names.size());
    std::unordered_set<std::string_view> loweredFromUpper;
    for (const Named& n : names) {
        const TrackerWorkingEntry& entry = *n.entry;
        int64_t ownerLength = 0;
        if (!n.converted) {
            ownerLength = utf16Length(entry.owner);
        } else if (auto owned = working.find(std::string(n.ascii)); owned != working.end()) {
            ownerLength = utf16Length(owned->second.owner);
        }
        // For owner "Acme" and name "a.com" this adds 4 + 2 * 5 + 2 = 16. It runs before the
        // lower-case check below, so names skipped there are counted too.
        derived.totalByteCount += ownerLength + 2 * int64_t(n.ascii.size()) + 2;
        size_t at = reversed.size();
        // Reversing turns shared endings into shared beginnings, "a.com" into "moc.a", which is
        // the form the prefix count works on.
        reversed.append(n.ascii.rbegin(), n.ascii.rend());
        reversedNames.push_back(std::string_view(reversed).substr(at, n.ascii.size()));

        bool web = entry.source & kTrackerSourceWeb, app = entry.source & kTrackerSourceApp;
        std::array<relm_object_t, 8>& shared = entriesByOwner[entry.owner];
        relm_object_t& value =
            shared[(entry.canBlockRequest ? 1 : 0) | (web ? 2 : 0) | (app ? 4 : 0)];
        if (!value) {
            relm::Dictionary e;
            // The keys are added in ascending order, which is what makes the end of the dictionary
            // the right hint. A new key has to take its sorted place here.
            e.emplace_hint(e.end(), "can-block-request", entry.canBlockRequest ? yes : no);
            if (app) e.emplace_hint(e.end(), "is-app-list", yes);
            if (web) e.emplace_hint(e.end(), "is-web-list", yes);
            e.emplace_hint(e.end(), "owner", relm_string_create(entry.owner.c_str()));
            value = relm::Object::makeDictionary(std::move(e));
        }
        // The dictionary keeps the name's own case, so "Ads.com" is a key here while the array and
        // the trie get "ads.com".
        dictionary.emplace_hint(dictionary.end(), std::string(n.ascii), value);

        // The array and the trie hold the lower-cased names, each once.
        std::string_view lower = n.ascii;
        if (std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            lower = derived.storage.emplace_back(FKASCIILowercase(n.ascii));
            // A listed lower-case name wins over its upper-case variants. With only "ADS.com" and
            // "Ads.com" listed, the first in byte order, "ADS.com", supplies the owner and flags
            // and the second is skipped. The search relies on the names still being sorted.
            bool listed = std::binary_search(
                names.begin(), names.end(), Named{lower, nullptr, false},
                [](const Named& a, const Named& b) { return a.ascii < b.ascii; });
            if (listed || !loweredFromUpper.insert(lower).second) continue;
        }
        array.push_back(relm::Object::makeString(std::string(lower)));
        uint32_t flags = (entry.canBlockRequest ? kPXTrackerCanBlockRequest : 0) |
                         (entry.source & kTrackerSourceWeb ? kPXTrackerWebList : 0) |
                         (entry.source & kTrackerSourceApp ? kPXTrackerAppList : 0);
        derived.entries.push_back({lower, entry.owner, flags});
    }
    derived.domainDictionary = relm::Object::makeDictionary(std::move(dictionary));
    derived.domainArray = relm::Object::makeArray(std::move(array));
    // The views moved in point into the reversed string, which has to stay alive until the count
    // returns.
    derived.uniquePrefixCount = uniquePrefixCount(std::move(reversedNames));
    os_log(px_log_obj(), "Derived %lu unique prefixes for %lu tracker domains",
           (unsigned long)derived.uniquePrefixCount, (unsigned long)names.size());
    return derived;
}

bool mergeAppDomainData(std::string_view json, TrackerWorkingList& list) {
    // fundra's document type: its parser stack never does arithmetic on a null pointer.
    FKJsonDocument doc;
    // Expects an object whose members map a domain to an object with a number "s" and an optional
    // string "n". One member of another shape rejects the whole input, and empty input is a parse
    // error.
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const rapidjson::Value& info = it->value;
        if (!info.IsObject()) return false;
        auto n = info.FindMember("n");
        auto s = info.FindMember("s");
        if (s == info.MemberEnd() || !s->value.IsNumber()) return false;
        if (n != info.MemberEnd() && !n->value.IsString()) return false;
        double sv = s->value.GetDouble();
        // A number not stored as an integer is truncated, so 5.7 gives 5. Negative values and
        // those from 2^64 up become 0, because converting them would be undefined; with no bits
        // set, the member is then skipped.
        uint64_t source = s->value.IsUint64()                        ? s->value.GetUint64()
                          : (sv >= 0 && sv < 18446744073709551616.0) ? uint64_t(sv)
                                                                     : 0;
        if (!(source & kTrackerSourceApp)) continue;
        std::string domain(it->name.GetString(), it->name.GetStringLength());
        auto [entry, inserted] = list.try_emplace(std::move(domain));
        if (!inserted) {
            // The entry that came first keeps its owner and blocking flag, so a web domain also
            // named by an app list only gains the app bit.
            entry->second.source |= kTrackerSourceApp;
        } else {
            if (n != info.MemberEnd())
                entry->second.owner.assign(n->value.GetString(), n->value.GetStringLength());
            entry->second.source = source;
        }
    }
    return true;
}

int64_t uniquePrefixCount(std::vector<std::string_view> names) {
    // A single name has no neighbour to compare with, so it counts as one prefix unless it is
    // empty. No names at all fall through to a count of 0.
    if (names.size() == 1) return names.front().empty() ? 0 : 1;
    std::sort(names.begin(), names.end());
    std::vector<std::string_view> prefixes;
    prefixes.reserve(names.size());
    // Sorting puts names with common beginnings side by side, so comparing neighbours is enough.
    // "moc.a", "moc.ba" and "moc.bc" give "moc." and "moc.b", a count of 2. Neighbours with
    // nothing in common add no prefix.
    for (size_t i = 1; i < names.size(); ++i) {
        std::string_view a = names[i - 1], b = names[i];
        // The range is cut to the shorter name because this form of mismatch does not know where
        // the second one ends.
        size_t n =
            std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
            a.begin();
        if (n > 0) prefixes.push_back(a.substr(0, n));
    }
    std::sort(prefixes.begin(), prefixes.end());
    return int64_t(std::unique(prefixes.begin(), prefixes.end()) - prefixes.begin());
}

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length. The two bytes of "é" make one unit, and a
        // four-byte sequence makes two, a surrogate pair. A stray continuation byte counts as one
        // unit.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 1;
        // A sequence cut off by the end of the text is counted byte by byte, so a final F0 9F
        // gives two units and the index never passes the end.
        if (i + len > text.size()) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

PunycodeConverter::PunycodeConverter() {
    UErrorCode error = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_UNICODE, &error);
    // A failed open is not reported here; the null handle makes each later punycodeName() call log
    // and return 0.
    if (U_FAILURE(error)) idna_ = nullptr;
}

PunycodeConverter::~PunycodeConverter() {
    if (idna_) uidna_close(idna_);
}

size_t PunycodeConverter::punycodeName(const char* name, size_t length, char* out,
                                       size_t capacity) {
    std::string text(name, length);
    // ICU takes its lengths as int32_t, so larger values are turned away before the casts below
    // could change them.
    if (!idna_ || length > INT32_MAX || capacity > INT32_MAX) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed errorCode %d",
                     text, int(U_INTERNAL_PROGRAM_ERROR));
        return 0;
    }
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(idna_, name, int32_t(length), out, int32_t(capacity), &info, &error);
    // A result too long for the buffer also arrives here, as ICU reports an overflow as an error.
    // A name that fills the buffer exactly succeeds without a terminating null, so callers must go
    // by the returned length.
    if (U_FAILURE(error)) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed errorCode %d",
                     text, int(error));
        return 0;
    }
    // ICU reports names that break the IDNA rules here and not in the error code, so a call can
    // succeed and still have produced an unusable name.
    if (info.errors != 0) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed info.errors "
                     "0x%08X",
                     text, unsigned(info.errors));
        return 0;
    }
    return n > 0 ? size_t(n) : 0;
}
