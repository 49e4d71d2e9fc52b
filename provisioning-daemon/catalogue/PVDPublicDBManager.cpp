/*
 * Keeps a local archive of service entries in step with a zone of the public database and answers
 * lookups by service name, service ID or bundle ID from it. A reader goes through fetchData, which
 * either returns the archive or starts a sync. One sync runs at a time: requests made meanwhile
 * are queued and get the same answer. Within a sync the record callbacks gather changes,
 * zoneCompleted merges and stores them, and finishFetch then frees the sync mark, handles errors
 * and answers. A repeating background activity starts the same sync path.
 */
#include "PVDPublicDBManager.h"

#include <map>

#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "cirrak/CRRecordZoneID.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"
#include "fundra/FKDate.h"
#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"
#include "system/Notify.h"

namespace {

constexpr int64_t kUtilityQualityOfService = 17;
// Compared with retryCount_ in finishFetch: at a count of 0 or 1 another try is scheduled, at 2 no
// more.
constexpr uint64_t kMaxRetries = 2;
// Upper bound for a delay named by the server: 24 * 3600 = 86400 seconds. It also keeps the later
// conversion to nanoseconds (8.64e13) well inside int64_t.
constexpr double kMaxRetryAfterSeconds = 24 * 3600;

// A field of a catalogue record when it is a text (records come from the server: any other
// kind counts as absent).
std::string textField(const FKValue& v) {
    return v.asString() ? *v.asString() : std::string();
}

// Accepts a single text or an array, since the field may hold either. Array elements that are not
// texts are dropped and the order is kept: ["a", 3, "b"] gives a and b. Any other kind gives an
// empty list.
std::vector<std::string> bundleIdentifiers(const FKValue& v) {
    std::vector<std::string> out;
    if (auto* s = v.asString()) out.push_back(*s);
    if (auto* a = v.asArray())
        for (const auto& b : *a)
            if (b.asString()) out.push_back(*b.asString());
    return out;
}

// For the log only: no IDs give "()", two give "(first, second)".
std::string describeRecordIDs(const std::vector<CRRecordID>& ids) {
    std::string s = "(";
    for (size_t n = 0; n < ids.size(); ++n) s += (n ? ", " : "") + ids[n].description();
    return s + ")";
}

// Wraps the shared entries themselves in an array value, the form that getCachedPublicInfo unpacks
// again.
FKValue archivable(const PVDPublicInfoList& list) {
    FKArray a;
    a.reserve(list.size());
    for (const auto& info : list) a.push_back(FKValue(FKObjectPtr(info)));
    return FKValue(std::move(a));
}

// Copes with a null activity and with one that has no identifier, because building a std::string
// from a null pointer is undefined.
std::string activityName(const relm_activity_t& activity) {
    const char* id = activity ? relm_activity_get_identifier(activity) : nullptr;
    return id ? id : "(null)";
}

}  // namespace

// What one fetch gathers, kept alive by the operation's callbacks.
struct PVDPublicDBManager::Fetch {
    PVDPublicInfoCompletion completion;
    std::string zoneName;
    std::mutex mutex;  // the callbacks run one after another, but on the operation's queue
    // Filled by the two record callbacks under the mutex, then copied out by zoneCompleted, or
    // emptied there when the zone failed.
    std::vector<CRRecordID> deleted;
    std::vector<CRRecordPtr> changed;
    // Set by zoneCompleted and read by finishFetch, which prefers it to the error of the whole
    // operation.
    FKErrorPtr zoneError;
};

// The function-local static is initialised once even when several threads make the first call
// together, so the shared manager registers its background activity a single time.
std::shared_ptr<PVDPublicDBManager> PVDPublicDBManager::shared() {
    static FKNoDestroy<std::shared_ptr<PVDPublicDBManager>> instance(make(true));
    return instance.get();
}

// Scheduling happens here and not in the constructor because it calls weak_from_this, which yields
// an empty pointer until a shared_ptr owns the object. Syncing needs the same ownership for
// shared_from_this, so a manager must not be created on the stack. Passing false gives a manager
// without the background activity.
std::shared_ptr<PVDPublicDBManager> PVDPublicDBManager::make(bool scheduleActivity) {
    auto manager = std::make_shared<PVDPublicDBManager>();
    if (scheduleActivity) manager->scheduleDataRefreshBackgroundTask();
    return manager;
}

// The queue is serial, so queued requests are answered one after another in the order they were
// handed over.
PVDPublicDBManager::PVDPublicDBManager()
    : notifyQueue_(
          dispatch_queue_create("com.korvane.provisa.publicdb-notify-queue",
                                dispatch_queue_attr_make_with_qos_class(
                                    DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0))),
      zoneName_(PVPublicInfoRecordZoneName) {
    os_log(PVDLogFacility(), "%s", "init");
}

bool PVDPublicDBManager::isCurrentlySyncing() const {
    return withLock([&] { return isCurrentlySyncing_; });
}

uint64_t PVDPublicDBManager::retryCount() const {
    return retryCount_.load();
}

size_t PVDPublicDBManager::queuedPendingRequestCount() const {
    return withLock([&] { return queuedPendingRequests_.size(); });
}

// ---- one fetch ----

void PVDPublicDBManager::syncDataWithCirrak(PVDPublicInfoCompletion completion) {
    // A direct caller must want an answer, so a null completion ends the call before any state
    // changes. The refresh-task variant below puts an empty function in its place instead.
    if (!completion) {
        os_log_error(PVDLogFacility(), "%s called without a completion", "syncDataWithCirrak");
        return;
    }
    syncDataWithCirrakRefreshTask(nullptr, std::move(completion));
}

void PVDPublicDBManager::syncDataWithCirrakRefreshTask(relm_activity_t activity,
                                                       PVDPublicInfoCompletion completion) {
    const os_log_t& log = PVDLogFacility();
    os_log(log, "%s", "_syncDataWithCirrakRefreshTask:completion:");
    if (!completion) completion = [](std::optional<PVDPublicInfoList>, FKErrorPtr) {};
    // Test and set happen under one lock; otherwise two callers could both see no sync running and
    // both start one. The completion is copied into the queue, and the caller whose lambda returns
    // false owns the fetch and must see to it that endFetch is called.
    const bool queued = withLock([&] {
        if (!isCurrentlySyncing_) {
            isCurrentlySyncing_ = true;
            return false;
        }
        queuedPendingRequests_.push_back(completion);
        return true;
    });
    // The queued request's activity is not attached to the running operation; only its completion
    // is remembered, and it is called when that operation ends.
    if (queued) {
        os_log(log,
               "A sync with the public db is already underway. Suspending request to sync with "
               "Cirrak until sync is complete.");
        return;
    }

    os_log(log, "Starting sync with public db");
    // Without a zone or a configuration nothing runs: the mark is cleared and the requests that
    // queued meanwhile get the same answer, so later syncs do not wait for ever.
    auto failEarly = [&](const char* line) {
        // Uses the completion by reference, so it may be called only before the completion is
        // moved into the Fetch below. The mark is cleared before the answers go out, so a
        // completion that asks for a new sync starts one and does not queue behind this failed
        // one.
        os_log_error(log, "%s", line);
        FKErrorPtr error = CRMakeError(CRErrorInvalidArguments);
        auto taken = endFetch();
        completion(std::nullopt, error);
        executePendingRequests(std::move(taken), std::nullopt, error);
    };
    // Copied once under the lock; the zone ID, the token lookup and the later token update all use
    // this copy, so they agree for the whole fetch.
    const std::string zoneName = withLock([&] { return zoneName_; });
    std::shared_ptr<CRRecordZoneID> zoneID =
        zoneName.empty() ? nullptr
                         : CRRecordZoneID::initWithZoneName(zoneName, CRCurrentUserDefaultName);
    if (!zoneID) return failEarly("[Public] Failed to fetch PublicDB Info, Nil RecordZoneID");
    auto configuration = std::make_shared<CRFetchRecordZoneChangesConfiguration>();
    // The token stored after an earlier merge for this zone makes the server report only what
    // changed since then.
    configuration->setPreviousServerChangeToken(fetchPreviousChangeToken(zoneName));

    os_log(log, "[Public] Passing Configuration for recordZoneID %{private}@",
           "{" + zoneID->description() + " -> <CRFetchRecordZoneChangesConfiguration>}");
    auto operation = std::make_shared<CRFetchRecordZoneChangesOperation>(
        std::vector<CRRecordZoneID>{*zoneID},
        std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr>{
            {*zoneID, configuration}});
    // Shared by all the callbacks below, so what one gathers the next can read, and it lives as
    // long as the operation holds them.
    auto fetch = std::make_shared<Fetch>();
    fetch->completion = std::move(completion);
    fetch->zoneName = zoneName;
    operation->setRecordWithIDWasDeletedBlock([fetch](const CRRecordID& id, const std::string&) {
        os_log(PVDLogFacility(), "[Public] Deleted RecordID %{private}@", id);
        std::lock_guard<std::mutex> lock(fetch->mutex);
        fetch->deleted.push_back(id);
    });
    operation->setRecordWasChangedBlock([fetch](const CRRecordID& id, CRRecordPtr record,
                                                FKErrorPtr error) {
        // A record that could not be fetched is logged and left out; the others are still
        // gathered.
        if (error || !record) {
            os_log_error(PVDLogFacility(),
                         "[Public] Error fetching record changes, recordID %@ error %@", id, error);
            return;
        }
        os_log(PVDLogFacility(), "[Public] Adding record - %{private}@", record);
        std::lock_guard<std::mutex> lock(fetch->mutex);
        fetch->changed.push_back(std::move(record));
    });
    // The strong reference keeps the manager alive until the operation lets go of its callbacks,
    // even if all other owners have dropped it.
    auto self = shared_from_this();
    operation->setRecordZoneFetchCompletionBlock(
        [self, fetch](const CRRecordZoneID&, CRServerChangeTokenPtr token, const FKData&, bool,
                      FKErrorPtr error) { self->zoneCompleted(fetch, std::move(token), error); });
    operation->setFetchRecordZoneChangesCompletionBlock(
        [self, fetch](FKErrorPtr error) { self->finishFetch(fetch, error); });
    // Set only for a sync started by the background activity. Reader requests and the follow-up
    // fetches in finishFetch pass a null activity and keep the operation's own configuration.
    if (activity) {
        auto c = std::make_shared<CROperationConfiguration>();
        c->setRelmActivity(activity);
        operation->setConfiguration(c);
    }
    operation->setQualityOfService(kUtilityQualityOfService);
    PVDPublicCirrakContainer()->publicCloudDatabase()->addOperation(operation);
}

// Turns the gathered changes into a new archive. It has no way to answer callers: it leaves its
// result in the defaults and any zone error in the Fetch, where finishFetch picks both up. A merge
// that fails is not counted as a fetch error, so callers then get the earlier archive with a null
// error.
void PVDPublicDBManager::zoneCompleted(const std::shared_ptr<Fetch>& fetch,
                                       CRServerChangeTokenPtr token, FKErrorPtr zoneError) {
    const os_log_t& log = PVDLogFacility();
    os_log(log,
           "[Public] Fetched all changes, ChangeToken: %{private}@, RecordZoneName: %{private}@",
           token, fetch->zoneName);
    std::vector<CRRecordID> deleted;
    std::vector<CRRecordPtr> changed;
    {
        std::lock_guard<std::mutex> lock(fetch->mutex);
        fetch->zoneError = zoneError;
        // Changes gathered before the zone failed are incomplete and are dropped, never merged.
        if (zoneError) {
            fetch->deleted.clear();
            fetch->changed.clear();
        }
        // Copied so that merging and writing the defaults run without holding the mutex.
        deleted = fetch->deleted;
        changed = fetch->changed;
    }
    if (zoneError) {
        os_log_error(log, "[Public] Encountered error while fetching changes, %@", zoneError);
        return;
    }
    // Nothing to merge, but the check itself succeeded, so the refresh time moves on and fetchData
    // serves the archive for another interval.
    if (deleted.empty() && changed.empty()) {
        os_log(log, "PublicDB records didn't change since last check");
        updateLastRefreshTS();
        return;
    }
    FKErrorPtr mergeError;
    auto merged = handleRecordsChanged(changed, deleted, &mergeError);
    // Neither token nor refresh time is stored here. The next sync therefore starts from the old
    // token and gets these changes again, and fetchData does not treat the archive as fresh.
    if (mergeError || !merged || merged->empty()) {
        os_log_error(log, "Processing resulted in Nil publicInfo : Skipping update %@", mergeError);
        return;
    }
    // The archive is written before the token. If the process stopped between the two, the old
    // token would bring the same changes again and merging them twice is harmless; the other way
    // round they would be lost.
    PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(archivable(*merged),
                                                                  kPublicDBDataDefaultsKey);
    updateDefaultsWithChangeToken(fetch->zoneName, std::move(token));
    // Posted after the archive is stored, so a listener that reads it on this signal finds the new
    // entries.
    notify_post(kProvisaServicesChanged);
    updateLastRefreshTS();
}

// Clears the mark and takes the queue under one lock. A request thus either was queued in time and
// is in the returned list, or finds the mark cleared and starts its own fetch. With two separate
// locks one could be queued in between and left waiting for the next fetch to end.
std::vector<PVDPublicInfoCompletion> PVDPublicDBManager::endFetch() {
    return withLock([&] {
        isCurrentlySyncing_ = false;
        std::vector<PVDPublicInfoCompletion> taken;
        taken.swap(queuedPendingRequests_);
        return taken;
    });
}

// Ends the fetch and gives every waiting caller its answer, also on failure. It relies on
// zoneCompleted having run first, for the stored archive and the zone error. The fetch's own
// completion is called directly, the queued ones through notifyQueue_.
void PVDPublicDBManager::finishFetch(const std::shared_ptr<Fetch>& fetch,
                                     FKErrorPtr operationError) {
    const os_log_t& log = PVDLogFacility();
    os_log(log, "Finished sync with public db");
    // Must come before the error handling: the follow-up sync for an expired token would otherwise
    // find the mark still set and queue itself behind a fetch that has already ended.
    auto taken = endFetch();
    FKErrorPtr error;
    {
        std::lock_guard<std::mutex> lock(fetch->mutex);
        error = fetch->zoneError ? fetch->zoneError : operationError;
    }
    if (!error) {
        os_log(log, "[Public] Returning information stored in defaults");
        // A success gives later throttled fetches their full number of retries again.
        retryCount_ = 0;
        // Read once, so the first caller and the queued ones get the same list.
        auto list = getCachedPublicInfo();
        fetch->completion(list, nullptr);
        executePendingRequests(std::move(taken), list, nullptr);
        return;
    }

    // The answer carries the archive as this fetch leaves it (read before a follow-up fetch can
    // fill it again).
    std::optional<std::optional<PVDPublicInfoList>> answer;
    if (CRErrorIsCode(error, CRErrorChangeTokenExpired)) {
        os_log(log, "[Public] Change token expired clearing cached data and fetching data again");
        // Clears the token together with the entries. The follow-up fetch then starts without a
        // token, and no old entry is left behind that the server would no longer report as
        // deleted.
        clearAllDefaultsData();
        answer = getCachedPublicInfo();
        // Calls the sync directly and not through fetchData, so a recent refresh time cannot hold
        // it back. The callers of this fetch do not wait for it; its own completion only logs.
        syncDataWithCirrak([](std::optional<PVDPublicInfoList>, FKErrorPtr e) {
            if (e)
                os_log_error(PVDLogFacility(), "Failed to fetch publicDB Data again, %{private}@",
                             e);
        });
    } else if (CRErrorIsCode(error, CRErrorZoneNotFound) ||
               CRErrorIsCode(error, CRErrorUserDeletedZone)) {
        os_log(log, "[Public] Received cloud zone deletion error: %{private}@", error);
        // The zone is gone, so its entries and token mean nothing any more. No new fetch is
        // started, and the archive is read below, after the clearing.
        clearAllDefaultsData();
    } else if (CRErrorIsCode(error, CRErrorServiceUnavailable) ||
               CRErrorIsCode(error, CRErrorRequestRateLimited)) {
        double retryAfter = 0;
        // Without a numeric delay in the error the wait stays 0 and the retry is queued at once.
        auto it = error->userInfo().find(CRErrorRetryAfterKey);
        if (it != error->userInfo().end() && it->second.isNumber())
            retryAfter = it->second.doubleValue();
        os_log(log, "Received rate limited error by the server, re-trying after %f", retryAfter);
        // The count grows when the delayed block runs, just before its sync. From 0, two throttled
        // answers each schedule a retry and the third finds the count at 2 and stops.
        if (retryCount_.load() < kMaxRetries) {
            // The server's delay, within reason (a bad value neither stops nor floods).
            if (!(retryAfter >= 0)) retryAfter = 0;
            retryAfter = std::min(retryAfter, kMaxRetryAfterSeconds);
            auto self = shared_from_this();
            dispatch_after(
                dispatch_time(DISPATCH_TIME_NOW, int64_t(retryAfter * NSEC_PER_SEC)),
                dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self] {
                    ++self->retryCount_;
                    self->syncDataWithCirrak([](std::optional<PVDPublicInfoList>, FKErrorPtr e) {
                        if (e)
                            os_log_error(PVDLogFacility(),
                                         "Failed to fetch data from PublicDB again "
                                         "after CRThrottle, %@",
                                         e);
                    });
                });
        } else {
            // The count stays at the limit until a fetch succeeds, so later throttled fetches are
            // not retried either.
            os_log(log, "Retry failed, skipping publicDb Update");
        }
    } else if (CRErrorHasErrorCode(error, CRErrorBackgroundActivityNotContinue)) {
        os_log_error(log,
                     "[Public] Error from Background Activity Scheduler, Relm Activity state is "
                     "not RELM_ACTIVITY_STATE_CONTINUE");
    } else if (CRErrorHasErrorCode(error, CRErrorBackgroundTaskDeferred)) {
        os_log_error(log,
                     "[Public] Error from Background Activity Scheduler, Requested task should "
                     "be deferred");
    } else {
        os_log(log, "[Public] Some other error occurred %{private}@", error);
    }
    // On errors that clear nothing, callers get the earlier archive along with the error, so a
    // completion must not take an error to mean that there is no list.
    auto list = answer ? *answer : getCachedPublicInfo();
    fetch->completion(list, error);
    executePendingRequests(std::move(taken), list, error);
}

void PVDPublicDBManager::executePendingRequests(std::vector<PVDPublicInfoCompletion> requests,
                                                std::optional<PVDPublicInfoList> list,
                                                FKErrorPtr error) {
    // Each block owns its completion and its own copy of the list, since it runs after this
    // function has returned. Empty completions are skipped because calling one would throw.
    for (auto& request : requests) {
        if (!request) continue;
        dispatch_async(notifyQueue_,
                       [request = std::move(request), list, error] { request(list, error); });
    }
}

// ---- merging ----

std::optional<PVDPublicInfoList> PVDPublicDBManager::handleRecordsChanged(
    const std::vector<CRRecordPtr>& changed, const std::vector<CRRecordID>& deleted,
    FKErrorPtr* error) const {
    auto cached = getCachedPublicInfo();
    // Deletions come first. If a service's record was deleted and created again under another
    // name, the old entry goes by its record name and the new one is then added. In the other
    // order, the deletion could look up an entry that the change had already replaced.
    PVDPublicInfoList remaining = handleDeletedRecordIDS(deleted, cached);
    return handleChangedRecords(changed, remaining, error);
}

// Deletions are matched by record name, the only part of an entry that a deleted record ID shares.
// No archive gives an empty list, so the changes can still be added to it.
PVDPublicInfoList PVDPublicDBManager::handleDeletedRecordIDS(
    const std::vector<CRRecordID>& deleted, const std::optional<PVDPublicInfoList>& cached) const {
    const os_log_t& log = PVDLogFacility();
    if (!cached || cached->empty() || deleted.empty()) {
        os_log(log, "[Public] Deleted recordIDS or cachedData is nil, skipping update");
        return cached ? *cached : PVDPublicInfoList{};
    }
    os_log(log, "[Public] RecordIDS deleted on device: %{private}@", describeRecordIDs(deleted));
    std::map<std::string, std::shared_ptr<const PVPublicDBInfo>> byRecordName;
    for (const auto& info : *cached) byRecordName.emplace(info->recordName(), info);
    PVDPublicInfoList copy = *cached;
    // IDs without a local entry are passed over. The erase compares pointers, so it removes the
    // very object that was looked up.
    for (const auto& id : deleted) {
        auto it = byRecordName.find(id.recordName());
        if (it == byRecordName.end()) continue;
        os_log(log, "[Public] Found match for %{private}@, removing obj from local copy", id);
        std::erase(copy, it->second);
    }
    return copy;
}

// Changes are matched by service ID and replace the whole entry, not single fields. The new entry
// goes to the end: with A and B known, a changed A gives B, A. The error pointer must not be null,
// as it is written without a check.
PVDPublicInfoList PVDPublicDBManager::handleChangedRecords(const std::vector<CRRecordPtr>& changed,
                                                           const PVDPublicInfoList& cached,
                                                           FKErrorPtr* error) const {
    const os_log_t& log = PVDLogFacility();
    if (changed.empty()) {
        os_log(log, "[Public] Changed records is nil, skipping update");
        return cached;
    }
    PVDPublicInfoList copy = cached;
    for (const auto& record : changed) {
        auto entry = createPublicDBInfoObject(record);
        if (!entry) {
            os_log_error(log, "Failed to create PublicDB object");
            *error = FKError::errorWithDomain(PVErrorDomain, PVErrorInvalidArgument);
            continue;
        }
        // Searches the unchanged input while erasing from the copy, so the loop's iterators stay
        // valid.
        for (const auto& known : cached)
            if (known->serviceID() == entry->serviceID()) {
                os_log(log, "A property on a known service (%{private}@) changed",
                       entry->serviceID());
                std::erase(copy, known);
                break;
            }
        copy.push_back(std::move(entry));
    }
    return copy;
}

// Name and service ID are needed to build an entry at all; the remaining fields are optional and
// become empty when absent or of the wrong kind.
std::shared_ptr<PVPublicDBInfo> PVDPublicDBManager::createPublicDBInfoObject(
    const CRRecordPtr& record) {
    if (!record) return nullptr;
    const std::string name = textField(record->objectForKey("MediaServiceName"));
    const std::string id = textField(record->objectForKey(MediaServiceIdentifier));
    auto info = PVPublicDBInfo::initWithServiceName(name, id);
    if (!info) {
        os_log_error(PVDLogFacility(),
                     "[Public] Failed to create PVPublicDBInfo object with serviceName %{private}@ "
                     "service ID: %{private}@",
                     name, id);
        return nullptr;
    }
    // Later deletions name only the record, so without this handleDeletedRecordIDS could not find
    // the entry.
    info->setRecordName(record->recordID().recordName());
    info->setServiceType(textField(record->objectForKey("MediaServiceType")));
    info->setBundleIDS(bundleIdentifiers(record->objectForKey("MediaServiceBundleIdentifier")));
    info->setServiceIconPath(textField(record->objectForKey("MediaServiceIconPath")));
    info->setConfigurationPublicKey(
        textField(record->objectForKey("MediaServiceConfigurationPublicKey")));
    return info;
}

// Reads the same keys as the record variant, but a dictionary carries no record ID, so the entry's
// record name is not set here.
std::shared_ptr<PVPublicDBInfo> PVDPublicDBManager::createPublicDBInfoObjectFromDictionary(
    const FKDictionary& d) {
    // A missing key gives an empty value, which textField and bundleIdentifiers treat like a field
    // of the wrong kind.
    auto field = [&](const char* key) {
        auto it = d.find(key);
        return it == d.end() ? FKValue() : it->second;
    };
    const std::string name = textField(field("MediaServiceName"));
    const std::string id = textField(field(MediaServiceIdentifier));
    auto info = PVPublicDBInfo::initWithServiceName(name, id);
    if (!info) {
        os_log(PVDLogFacility(),
               "Failed to create PVPublicDBInfo object with serviceName %@ service ID: %@", name,
               id);
        return nullptr;
    }
    info->setServiceType(textField(field("MediaServiceType")));
    info->setBundleIDS(bundleIdentifiers(field("MediaServiceBundleIdentifier")));
    info->setServiceIconPath(textField(field("MediaServiceIconPath")));
    info->setConfigurationPublicKey(textField(field("MediaServiceConfigurationPublicKey")));
    return info;
}

// ---- the archive ----

void PVDPublicDBManager::clearAllDefaultsData() {
    // Entries and token go together: a token kept without its entries would make the next fetch
    // bring only later changes, and the cleared ones would stay missing. The refresh time is left
    // as it is.
    auto defaults = PVDDefaultsManager::sharedManager();
    defaults->clearObjectForDefault(kPublicDBDataDefaultsKey);
    defaults->clearObjectForDefault(kPublicDBChangeTokenMapDefaultsKey);
}

void PVDPublicDBManager::updateLastRefreshTS() {
    PVDDefaultsManager::sharedManager()->setObject(FKValue(FKAbsoluteTimeGetCurrent()),
                                                   kPublicDBLastRefreshTSDefaultsKey);
}

// Tokens are kept in one dictionary keyed by zone name, so each zone continues from its own point.
CRServerChangeTokenPtr PVDPublicDBManager::fetchPreviousChangeToken(
    const std::string& zoneName) const {
    FKValue map = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
        kPublicDBChangeTokenMapDefaultsKey);
    FKValue entry = map.objectForKey(zoneName);
    return entry.asObject<CRServerChangeToken>();
}

void PVDPublicDBManager::updateDefaultsWithChangeToken(const std::string& zoneName,
                                                       CRServerChangeTokenPtr token) {
    auto defaults = PVDDefaultsManager::sharedManager();
    FKValue stored = defaults->objectForDefaultWithCustomClass(kPublicDBChangeTokenMapDefaultsKey);
    // Starts from the stored dictionary to keep the tokens of other zones; a missing or foreign
    // value counts as an empty one.
    FKDictionary map = stored.asDictionary() ? *stored.asDictionary() : FKDictionary{};
    // A null token removes the zone's entry, so a stale token is not used for the next fetch.
    if (token)
        map.insert_or_assign(zoneName, FKValue(FKObjectPtr(token)));
    else
        map.erase(zoneName);
    FKValue value(std::move(map));
    os_log(PVDLogFacility(), "[Public] Updating value of serverChangeToken %{private}@", value);
    defaults->setObjectWithCustomClass(value, kPublicDBChangeTokenMapDefaultsKey);
}

// Distinguishes no archive (nullopt) from an archive without entries (an empty list). Elements
// that are not service entries are skipped. Each call builds a new list from the defaults, so
// callers may change theirs freely.
std::optional<PVDPublicInfoList> PVDPublicDBManager::getCachedPublicInfo() const {
    FKValue v = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
        kPublicDBDataDefaultsKey);
    if (!v.asArray()) return std::nullopt;
    PVDPublicInfoList list;
    for (const auto& e : *v.asArray())
        if (auto info = e.asObject<PVPublicDBInfo>()) list.push_back(std::move(info));
    return list;
}

bool PVDPublicDBManager::shouldUseCirrak() const {
    FKValue ts =
        PVDDefaultsManager::sharedManager()->objectForDefault(kPublicDBLastRefreshTSDefaultsKey);
    // A missing or non-numeric time counts as 0, which lies further back than the interval for a
    // normally set clock and so leads to a sync. A refresh exactly one interval ago is due as
    // well.
    double last = ts.isNumber() ? ts.doubleValue() : 0.0;
    return FKAbsoluteTimeGetCurrent() >= last + PVPublicDatabaseRefreshIntervalInSecs;
}

// ---- readers ----

void PVDPublicDBManager::fetchData(PVDPublicInfoCompletion completion) {
    if (shouldUseCirrak()) {
        // The list and error are passed on even when the log reports a failure, so the caller can
        // still use an older archive.
        syncDataWithCirrak([completion](std::optional<PVDPublicInfoList> list, FKErrorPtr error) {
            if (error || !list || list->empty())
                os_log_error(PVDLogFacility(), "Failed to fetch updated values of PublicDBInfo, %@",
                             error);
            if (completion) completion(std::move(list), error);
        });
        return;
    }
    os_log(PVDLogFacility(),
           "[Public] Returning data from cached copy, last refresh was less than 24 hours back");
    if (completion) completion(getCachedPublicInfo(), nullptr);
}

namespace {

template <class Match>
PVDPublicInfoCompletion lookUp(PVDPublicInfoEntryCompletion completion, Match match) {
    // Adapts a completion for one entry to one for the list. The error is only logged and not
    // passed on; as a failed sync may still deliver the earlier archive, the match is tried in any
    // case and gives null when nothing fits.
    return [completion = std::move(completion), match](std::optional<PVDPublicInfoList> list,
                                                       FKErrorPtr error) {
        if (error || !list || list->empty())
            os_log_error(PVDLogFacility(), "Failed to fetch updated public DB values %@", error);
        if (completion) completion(match(list));
    };
}

}  // namespace

void PVDPublicDBManager::getPublicInfoForServiceName(const std::string& serviceName,
                                                     PVDPublicInfoEntryCompletion completion) {
    // The name is captured by value because the match may run long after the caller's string is
    // gone. The other two lookups do the same.
    fetchData(lookUp(std::move(completion), [serviceName](const auto& list) {
        return getMatchingObjectForServiceName(list, serviceName);
    }));
}

void PVDPublicDBManager::getPublicInfoForServiceID(const std::string& serviceID,
                                                   PVDPublicInfoEntryCompletion completion) {
    fetchData(lookUp(std::move(completion), [serviceID](const auto& list) {
        return getMatchingObjectForServiceID(list, serviceID);
    }));
}

void PVDPublicDBManager::getPublicInfoForBundleID(const std::string& bundleID,
                                                  PVDPublicInfoEntryCompletion completion) {
    fetchData(lookUp(std::move(completion), [bundleID](const auto& list) {
        return getMatchingObjectForBundleID(list, bundleID);
    }));
}

// The cached readers answer from the archive at once and never start a sync, so the result may be
// out of date, or null before the first successful one.
std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getCachedPublicInfoForServiceName(
    const std::string& serviceName) const {
    return getMatchingObjectForServiceName(getCachedPublicInfo(), serviceName);
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getCachedPublicInfoForServiceID(
    const std::string& serviceID) const {
    return getMatchingObjectForServiceID(getCachedPublicInfo(), serviceID);
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getCachedPublicInfoForBundleID(
    const std::string& bundleID) const {
    return getMatchingObjectForBundleID(getCachedPublicInfo(), bundleID);
}

// Returns the first exact match, or null for no match or no archive. The result shares ownership,
// so it stays valid after the list is destroyed. These helpers have to be static, since the lookup
// lambdas do not capture the manager.
std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getMatchingObjectForServiceName(
    const std::optional<PVDPublicInfoList>& list, const std::string& serviceName) {
    if (list)
        for (const auto& info : *list)
            if (info->serviceName() == serviceName) return info;
    return nullptr;
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getMatchingObjectForServiceID(
    const std::optional<PVDPublicInfoList>& list, const std::string& serviceID) {
    if (list)
        for (const auto& info : *list)
            if (info->serviceID() == serviceID) return info;
    return nullptr;
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getMatchingObjectForBundleID(
    const std::optional<PVDPublicInfoList>& list, const std::string& bundleID) {
    // An entry may list several bundle IDs and any one of them is enough. If two services name the
    // same one, the earlier entry in the list wins.
    if (list)
        for (const auto& info : *list)
            for (const auto& b : info->bundleIDS())
                if (b == bundleID) return info;
    return nullptr;
}

// ---- the daily activity ----

relm_object_t PVDPublicDBManager::getRelmActivityCriteria() {
    // Asks for a repeating daily run that may happen on battery. A network connection is required
    // because each run fetches from the server.
    relm_object_t criteria = relm_dictionary_create();
    relm_dictionary_set_int64(criteria, RELM_ACTIVITY_INTERVAL, RELM_ACTIVITY_INTERVAL_1_DAY);
    relm_dictionary_set_int64(criteria, RELM_ACTIVITY_GRACE_PERIOD, 300);
    relm_dictionary_set_bool(criteria, RELM_ACTIVITY_REPEATING, true);
    relm_dictionary_set_string(criteria, RELM_ACTIVITY_PRIORITY, RELM_ACTIVITY_PRIORITY_UTILITY);
    relm_dictionary_set_bool(criteria, RELM_ACTIVITY_ALLOW_BATTERY, true);
    relm_dictionary_set_bool(criteria, RELM_ACTIVITY_REQUIRE_NETWORK_CONNECTIVITY, true);
    return criteria;
}

void PVDPublicDBManager::scheduleDataRefreshBackgroundTask() {
    // A weak reference, so the registered handler does not keep the manager alive; once the
    // manager is gone, the handler does nothing.
    std::weak_ptr<PVDPublicDBManager> weak = weak_from_this();
    relm_activity_register(kBackgroundActivityPublicDatabaseRefreshTaskIdentifier,
                           getRelmActivityCriteria(), [weak](relm_activity_t activity) {
                               if (auto self = weak.lock()) self->handleScheduledActivity(activity);
                           });
}

// The activity functions come in through the calls argument, so the state handling can run with
// other implementations than the system's.
void PVDPublicDBManager::handleScheduledActivity(const relm_activity_t& activity,
                                                 const PVDActivityCalls& calls) {
    const os_log_t& log = PVDLogFacility();
    if (calls.getState(activity) == RELM_ACTIVITY_STATE_RUN) {
        // The activity has to be in the continue state before the operation that carries it is
        // added; finishFetch knows an error for operations whose activity is not. If the state
        // cannot be set, no sync is started.
        if (!calls.setState(activity, RELM_ACTIVITY_STATE_CONTINUE)) {
            os_log_error(log, "Failed setting activity state to continue");
            return;
        }
        os_log(log, "Beginning scheduled background sync with public db");
        // The activity stays open until this completion sets its final state. If another sync is
        // already running, the completion is queued and the activity ends together with that sync.
        // The calls are copied because the argument may be gone by then.
        syncDataWithCirrakRefreshTask(
            activity, [activity, calls](std::optional<PVDPublicInfoList>, FKErrorPtr error) {
                os_log(PVDLogFacility(), "Scheduled background sync finished, error: %@", error);
                // Only a deferred task is handed back to the scheduler; success and every other
                // error end this run as done.
                if (CRErrorHasErrorCode(error, CRErrorBackgroundTaskDeferred)) {
                    if (!calls.setState(activity, RELM_ACTIVITY_STATE_DEFER))
                        os_log_error(PVDLogFacility(), "Failed setting activity state to Defer");
                } else if (!calls.setState(activity, RELM_ACTIVITY_STATE_DONE)) {
                    os_log_error(PVDLogFacility(), "Failed setting activity state to done");
                }
            });
    }
    if (calls.shouldDefer(activity)) {
        const bool deferred = calls.setState(activity, RELM_ACTIVITY_STATE_DEFER);
        os_log_error(log, "Deferring activity: %@ deferred: %@", activityName(activity),
                     deferred ? "Yes" : "No");
    }
}

// Does nothing with the operation. C linkage gives it an unmangled symbol name.
extern "C" void PVDUpdateCROperationForAttribution(CROperation*) {}
