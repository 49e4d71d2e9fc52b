// Change-token sync of a database into its local record cache.
#include <algorithm>
#include <mutex>

#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "PVDOnceCompletion.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchDatabaseChangesOperation.h"
#include "fundra/FKCalendar.h"
#include "fundra/FKProcessShared.h"
#include "provisa/PVAnalytics.h"
#include "provisa/PVDeviceInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"
#include "system/HostTime.h"
#include "system/Notify.h"

// Takes an editor that changes the user-to-zone map in place. That map is ordered by a queue of
// its own, so the purge below calls this after its scope-queue block and not inside it.
void PVDChangeUserToZoneMap(const std::function<void(std::map<std::string, CRRecordZoneID>&)>& f);

namespace {

constexpr int64_t kZoneSyncEventType = 2;

// The three defaults keys under which one scope keeps its state. The cache and the zone tokens
// describe the same moment: a zone's token says up to where its records are already in the cache,
// so whoever changes one must consider the other.
struct ScopeKeys {
    const char* cache;
    const char* databaseToken;
    const char* zoneTokens;
};

// Any scope other than shared uses the private keys. scopeQueue makes the same split, and the two
// have to agree, or one stored value would be written from two queues.
ScopeKeys keysFor(const CRDatabase& database) {
    if (database.databaseScope() == CRDatabaseScopeShared)
        return {kSharedDatabaseKeyData, kSharedDatabaseChangesKey, kSharedDatabaseKeyRefreshTokens};
    return {kPrivateDatabaseKeyData, kPrivateDatabaseChangesKey, kPrivateDatabaseKeyRefreshTokens};
}

// The serial queue that orders every read-merge-write of one scope's cache and tokens.
const dispatch_queue_t& scopeQueue(const CRDatabase& database) {
    static FKNoDestroy<dispatch_queue_t> privateQueue(
        dispatch_queue_create("com.korvane.provisad.privateDatabaseCache", DISPATCH_QUEUE_SERIAL));
    static FKNoDestroy<dispatch_queue_t> sharedQueue(
        dispatch_queue_create("com.korvane.provisad.sharedDatabaseCache", DISPATCH_QUEUE_SERIAL));
    return database.databaseScope() == CRDatabaseScopeShared ? sharedQueue.get()
                                                             : privateQueue.get();
}

// Runs f before returning, so callers may capture locals by reference. The check for the current
// queue allows nesting: a dispatch_sync onto the serial queue that is already running would
// deadlock.
void onScopeQueue(const CRDatabase& database, const std::function<void()>& f) {
    const auto& queue = scopeQueue(database);
    if (dispatch_queue_is_current(queue)) return f();
    dispatch_sync(queue, f);
}

const std::shared_ptr<PVDDefaultsManager>& defaults() {
    static const auto manager = PVDDefaultsManager::sharedManager();
    return manager;
}

// Returns nullopt when no list is stored and an empty list when one is stored without usable
// entries. Callers depend on the difference, so do not fold the two here. Elements that are not
// PVDDefaultsInfo objects are dropped.
std::optional<PVDCacheList> readCache(const CRDatabase& database) {
    FKValue stored = defaults()->objectForDefaultWithCustomClass(keysFor(database).cache);
    const FKArray* list = stored.asArray();
    if (!list) return std::nullopt;
    PVDCacheList cache;
    for (const auto& e : *list)
        if (auto info = e.asObject<PVDDefaultsInfo>()) cache.push_back(std::move(info));
    return cache;
}

std::string scopeText(const CRDatabase& database) {
    return CRDatabaseScopeString(database.databaseScope());
}

// The array refers to the same entry objects as the list; only the pointers are copied.
FKValue cacheValue(const PVDCacheList& cache) {
    FKArray list;
    list.reserve(cache.size());
    for (const auto& e : cache) list.emplace_back(std::static_pointer_cast<const FKObject>(e));
    return FKValue(std::move(list));
}

void writeCache(const CRDatabase& database, const PVDCacheList& cache) {
    defaults()->setObjectWithCustomClass(cacheValue(cache), keysFor(database).cache);
}

// Tells an absent map (nullopt) from a stored one without tokens, which
// _fetchRefreshTokenForRecordZoneID answers differently. The coding classes are registered first
// because the stored tokens have to be decoded into CRServerChangeToken objects.
std::optional<std::map<std::string, CRServerChangeTokenPtr>> readZoneTokens(
    const CRDatabase& database) {
    CRRegisterSecureCodingClasses();
    FKValue stored = defaults()->objectForDefaultWithCustomClass(keysFor(database).zoneTokens);
    const FKDictionary* d = stored.asDictionary();
    if (!d) return std::nullopt;
    std::map<std::string, CRServerChangeTokenPtr> map;
    for (const auto& [zone, value] : *d)
        if (auto token = value.asObject<CRServerChangeToken>()) map[zone] = token;
    return map;
}

FKValue zoneTokensValue(const std::map<std::string, CRServerChangeTokenPtr>& map) {
    FKDictionary d;
    for (const auto& [zone, token] : map)
        d[zone] = FKValue(std::static_pointer_cast<const FKObject>(token));
    return FKValue(std::move(d));
}

void writeZoneTokens(const CRDatabase& database,
                     const std::map<std::string, CRServerChangeTokenPtr>& map) {
    defaults()->setObjectWithCustomClass(zoneTokensValue(map), keysFor(database).zoneTokens);
}

// The stored token map with the zone's new token in it; scope queue.
std::map<std::string, CRServerChangeTokenPtr> zoneTokensWith(const CRDatabase& database,
                                                             const CRRecordZoneID& zoneID,
                                                             const CRServerChangeTokenPtr& token) {
    // Starts from the stored map so that the tokens of other zones survive the write. A null token
    // changes nothing: with A at a1 and B at b1, a new b2 for B gives a1 and b2, while a null for
    // B gives a1 and b1.
    auto tokens =
        readZoneTokens(database).value_or(std::map<std::string, CRServerChangeTokenPtr>{});
    if (token) tokens[zoneID.zoneName()] = token;
    os_log(PVDLogFacility(), "[%@] Updating Server Change Token Map %@", scopeText(database),
           zoneID.zoneName());
    return tokens;
}

// A zone's merge kept: the cache and the zone's new token in one write of the suite, so the
// token never runs ahead of the cache or behind it; scope queue.
void writeMergedZone(const CRDatabase& database, const PVDCacheList& cache,
                     const CRRecordZoneID& zoneID, const CRServerChangeTokenPtr& token) {
    const ScopeKeys keys = keysFor(database);
    defaults()->setObjectsWithCustomClass(
        {{keys.cache, cacheValue(cache)},
         {keys.zoneTokens, zoneTokensValue(zoneTokensWith(database, zoneID, token))}});
}

// Must build the same text for a cache entry and for a deleted record ID, since
// _handleDeletedRecordIDS compares the two. Record "r1" in zone "z1" gives "r1 z1".
std::string lookupKey(const std::string& recordName, const std::string& zoneName) {
    return recordName + " " + zoneName;
}

// The stopwatch is stopped and then locked before the event is sent, so the reported duration ends
// here. Call it once per event, because each call sends it.
void finishEvent(const std::shared_ptr<PVServiceEvent>& event, bool succeeded) {
    event->stopwatch().stop();
    event->stopwatch().toggleLock(true);
    event->setDidSucceed(succeeded);
    PVAnalytics::sendServiceEvent(event);
}

// The merge of one zone fetch into the cache as it was read (the stored one).
std::optional<PVDCacheList> mergeIntoCache(const CRDatabasePtr& database,
                                           const std::optional<PVDCacheList>& stored,
                                           const std::vector<CRRecordPtr>& changed,
                                           const std::vector<CRRecordID>& deleted);

// The zone fetch with its one extra answer: whether the zone's changes were skipped because
// the network was unavailable (the caller still gets the stored cache and no error).
using ZoneFetchCompletion =
    std::function<void(std::optional<PVDCacheList>, FKErrorPtr, bool networkSkipped)>;

// Fetches what changed in one zone since its stored token and merges it into the cache. The
// operation's callbacks gather records, deletions and the new token; the last callback then either
// handles the error or reads, merges and writes on the scope queue. An empty completion is
// allowed: the merge, the purge and the recovery still happen, only the answer is left out.
void fetchZoneChanges(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                      const FKDictionary& userInfo, const PVDFetchCRDataOptionsPtr& options,
                      ZoneFetchCompletion completion) {
    auto event = PVServiceEvent::initWithEventType(kZoneSyncEventType);
    event->stopwatch().start();

    // Shared by the four callbacks and kept alive by their captures, since this function returns
    // before they run. The mutex guards every field.
    struct Run {
        std::mutex mu;
        std::vector<CRRecordPtr> changed;
        std::vector<CRRecordID> deleted;
        FKErrorPtr zoneError;
        CRServerChangeTokenPtr newToken;
    };
    auto run = std::make_shared<Run>();
    auto operation = std::make_shared<CRFetchRecordZoneChangesOperation>(
        std::vector<CRRecordZoneID>{zoneID}, _fetchRefreshTokenForRecordZoneID(*database, zoneID));
    operation->setRecordWasChangedBlock(
        [run](const CRRecordID& id, CRRecordPtr record, FKErrorPtr error) {
            if (error || !record) {
                os_log_error(PVDLogFacility(), "Error fetching changed record %@, %@", id, error);
                return;
            }
            std::lock_guard<std::mutex> lock(run->mu);
            run->changed.push_back(std::move(record));
        });
    operation->setRecordWithIDWasDeletedBlock([run](const CRRecordID& id, const std::string&) {
        std::lock_guard<std::mutex> lock(run->mu);
        run->deleted.push_back(id);
    });
    operation->setRecordZoneFetchCompletionBlock([run](const CRRecordZoneID&,
                                                       CRServerChangeTokenPtr token, const FKData&,
                                                       bool, FKErrorPtr error) {
        // A zone error discards what was gathered so far and keeps no token, so half a change set
        // is never merged. Without an error the token is only held here; it is stored together
        // with the merged cache.
        std::lock_guard<std::mutex> lock(run->mu);
        run->zoneError = error;
        if (!error) {
            run->newToken = std::move(token);
        } else {
            run->changed.clear();
            run->deleted.clear();
        }
    });
    operation->setFetchRecordZoneChangesCompletionBlock([database, zoneID, userInfo, run, event,
                                                         completion](FKErrorPtr operationError) {
        // The results are copied out and the lock is released before anything else, because the
        // steps below call into recovery, the scope queue and the caller's completion, none of
        // which should run under this mutex.
        std::unique_lock<std::mutex> lock(run->mu);
        // The zone's own error takes precedence over the operation's, as the branches below choose
        // the repair by the code of this one zone.
        FKErrorPtr error = run->zoneError ? run->zoneError : operationError;
        auto changed = run->changed;
        auto deleted = run->deleted;
        auto newToken = run->newToken;
        lock.unlock();

        if (error) {
            // Expired token, identity loss and unknown zone each start their repair here, but the
            // caller still receives the error. An expired token, for example, purges the zone and
            // queues a new fetch, while this call ends with no cache and the expiry error.
            if (CRErrorIsCode(error, CRErrorChangeTokenExpired)) {
                os_log(PVDLogFacility(), "Cirrak Server Change tokens expired");
                _handleCRErrorChangeTokenExpired(database, zoneID, userInfo);
            } else if (error->code() == CRErrorMissingDugrelIdentity) {
                os_log_error(PVDLogFacility(), "Encountered Cirrak Error Missing Dugrel Identity");
                handleCRErrorMissingDugrelIdentity(
                    database, zoneID,
                    PVDAccessUserInfoText(userInfo, kCRDatabaseAccessUserInfoHomeUserIDKey));
            } else if (CRErrorIsCode(error, CRErrorZoneNotFound)) {
                os_log(PVDLogFacility(),
                       "Encountered RecordZoneNotFound Error, purging local cached copy "
                       "(recordZoneName : %{private}@)",
                       zoneID.zoneName());
                _purgeDeletedZonesFromDefaults(*database, {zoneID});
            } else if (CRErrorIsCode(error, CRErrorNetworkUnavailable) ||
                       CRErrorIsCode(error, CRErrorNetworkFailure)) {
                // An unreachable network is no error for the caller, who gets the stored cache
                // instead. The third argument is the only sign that the zone was not brought up to
                // date; handleZones needs it to hold back the database token.
                finishEvent(event, false);
                if (completion) completion(readCache(*database), nullptr, true);
                return;
            } else {
                os_log_error(PVDLogFacility(), "Unknown Cirrak Error occurred %@", error);
            }
            if (completion) {
                finishEvent(event, false);
                completion(std::nullopt, error, false);
            }
            return;
        }
        // With nothing to merge, neither the cache nor the token is written and observers are not
        // told. The next fetch starts again from the token stored before.
        if (changed.empty() && deleted.empty()) {
            finishEvent(event, true);
            if (completion) completion(readCache(*database), nullptr, false);
            return;
        }

        std::optional<PVDCacheList> stored;
        std::optional<PVDCacheList> merged;
        // Reading, merging and writing form one block on the scope queue. If the cache were read
        // outside it, a purge or another zone's merge could land in between and be overwritten by
        // the older list. A merge that gives nullopt leaves before the write, so the token stays
        // where it was and the same changes can be fetched again.
        onScopeQueue(*database, [&] {
            stored = readCache(*database);
            merged = mergeIntoCache(database, stored, changed, deleted);
            if (!merged || merged->empty()) return;
            _notifyObserversDataChanged(*merged, stored.value_or(PVDCacheList{}));
            _attemptToRecordServiceRequestLapse(*merged, changed);
            writeMergedZone(*database, *merged, zoneID, newToken);
        });
        if (!merged || merged->empty()) {
            os_log_error(PVDLogFacility(),
                         "Failed to update the device cache after finding updated records. "
                         "Returning from items from cache.");
            finishEvent(event, false);
            if (completion)
                completion(stored,
                           FKError::errorWithDomain(PVErrorDomain, PVErrorCacheUpdateFailed),
                           false);
            return;
        }
        finishEvent(event, true);
        if (completion) completion(merged, nullptr, false);
    });
    PVDAddOperation(*database, operation, options);
}

// The changed zones one after another, each waited for at most the cloud wait bound. `merged`
// turns false when a zone was skipped for the network, so the database token stays.
FKErrorPtr handleZones(const CRDatabasePtr& database, const std::vector<CRRecordZoneID>& changed,
                       const std::vector<CRRecordZoneID>& deleted, bool* allMerged) {
    // Deleted zones go first, so their entries and tokens have left the store before the changed
    // zones are merged.
    if (!deleted.empty()) _purgeDeletedZonesFromDefaults(*database, deleted);
    FKErrorPtr remembered;
    for (const auto& zoneID : changed) {
        // Held by a shared pointer and not on the stack, because a fetch that answers after the
        // wait has ended still writes here and signals the semaphore. Each zone has its own pair,
        // so a late answer cannot be taken for that of the next zone.
        struct Answer {
            std::mutex mu;
            FKErrorPtr error;
            bool skipped = false;
        };
        auto answer = std::make_shared<Answer>();
        auto semaphore = dispatch_semaphore_create(0);
        // The fetch is asynchronous, and the wait below makes the loop sequential. It blocks the
        // calling thread, so do not call this from the scope queue: the fetch needs that queue for
        // its merge.
        fetchZoneChanges(
            database, zoneID, {}, nullptr,
            [answer, semaphore](std::optional<PVDCacheList>, FKErrorPtr error, bool skipped) {
                {
                    std::lock_guard<std::mutex> lock(answer->mu);
                    answer->error = error;
                    answer->skipped = skipped;
                }
                dispatch_semaphore_signal(semaphore);
            });
        // The bound is in seconds and is widened to 64 bits before the multiplication by
        // nanoseconds per second; three seconds alone are 3,000,000,000, already too much for a
        // signed 32-bit integer.
        long timedOut = dispatch_semaphore_wait(
            semaphore,
            dispatch_time(DISPATCH_TIME_NOW,
                          static_cast<int64_t>(PVMaxWaitInSecondsForFetchDataFromCirrak) *
                              static_cast<int64_t>(NSEC_PER_SEC)));
        if (timedOut != 0) continue;
        std::lock_guard<std::mutex> lock(answer->mu);
        if (answer->skipped && allMerged) *allMerged = false;
        if (!answer->error) continue;
        os_log_error(PVDLogFacility(), "%s Error updating records for recordZoneID %@, %@",
                     "_handleRecordZonesChanged", zoneID, answer->error);
        // A zone error whose own code is 112 started the recovery in the zone fetch already;
        // only one inside a partial failure starts it here.
        if (CRErrorHasErrorCode(answer->error, CRErrorMissingDugrelIdentity) &&
            answer->error->code() != CRErrorMissingDugrelIdentity)
            handleCRErrorMissingDugrelIdentity(database, zoneID, std::string());
        // An error does not stop the loop; the remaining zones still get their turn and the last
        // error wins. If A fails with E1, B succeeds and C fails with E2, the result is E2.
        remembered = answer->error;
    }
    return remembered;
}

}  // namespace

// For callers that need not know whether a cache was ever stored: both cases give an empty list.
PVDCacheList PVDStoredRecordCache(const CRDatabase& database) {
    return readCache(database).value_or(PVDCacheList{});
}

// ---- database refresh ----

void refreshDatabase(const CRDatabasePtr& database, const PVDFetchCRDataOptionsPtr& options,
                     std::function<void(FKErrorPtr)> completion) {
    PVDOnceCompletion<FKErrorPtr> once(std::move(completion), "refreshDatabase");
    if (!database) return once(CRMakeError(CRErrorInvalidArguments));
    CRRegisterSecureCodingClasses();
    auto token = defaults()
                     ->objectForDefaultWithCustomClass(keysFor(*database).databaseToken)
                     .asObject<CRServerChangeToken>();
    // Filled by the two zone callbacks and read by the completion, which copies the lists out and
    // releases the lock before the long zone loop starts.
    struct Lists {
        std::mutex mu;
        std::vector<CRRecordZoneID> changed, deleted;
    };
    auto lists = std::make_shared<Lists>();
    auto operation = std::make_shared<CRFetchDatabaseChangesOperation>(token);
    operation->setRecordZoneWithIDChangedBlock([lists](const CRRecordZoneID& zone) {
        std::lock_guard<std::mutex> lock(lists->mu);
        lists->changed.push_back(zone);
    });
    operation->setRecordZoneWithIDWasDeletedBlock([lists](const CRRecordZoneID& zone) {
        std::lock_guard<std::mutex> lock(lists->mu);
        lists->deleted.push_back(zone);
    });
    operation->setFetchDatabaseChangesCompletionBlock(
        [database, lists, once](CRServerChangeTokenPtr newToken, bool, FKErrorPtr error) {
            std::string scope = scopeText(*database);
            if (error) {
                os_log_error(PVDLogFacility(),
                             "[%@] Encountered error when fetching changes for database %@, "
                             "skipping cachedData update",
                             scope, error);
                return once(error);
            }
            // Without a new token the stored one stays and the gathered zones are not processed;
            // the caller gets no error.
            if (!newToken) return once(nullptr);
            std::vector<CRRecordZoneID> changed, deleted;
            {
                std::lock_guard<std::mutex> lock(lists->mu);
                changed = lists->changed;
                deleted = lists->deleted;
            }
            bool allMerged = true;
            FKErrorPtr zoneError = handleZones(database, changed, deleted, &allMerged);
            // The database token moves only after the zone loop, and only without a zone error or
            // a network skip. Say T1 is stored and the fetch returns T2 for zones A and B. If B
            // fails, T1 stays, so the next refresh asks from T1 again and B gets another chance.
            // Storing T2 first would hide B's change until B changed once more.
            if (!zoneError && allMerged) {
                os_log(PVDLogFacility(), "[%@] Updating ServerChangeToken for DatabaseOperation",
                       scope);
                onScopeQueue(*database, [&] {
                    defaults()->setObjectWithCustomClass(
                        FKValue(std::static_pointer_cast<const FKObject>(newToken)),
                        keysFor(*database).databaseToken);
                });
            } else {
                os_log_error(PVDLogFacility(),
                             "[%@] Error fetching recordZone changes, skipping server token "
                             "update",
                             scope);
            }
            // A network skip gives no error here, so a caller may see success although the
            // database token was held back.
            once(zoneError);
        });
    PVDAddOperation(*database, operation, options);
}

FKErrorPtr _handleRecordZonesChanged(const CRDatabasePtr& database,
                                     const std::vector<CRRecordZoneID>& changed,
                                     const std::vector<CRRecordZoneID>& deleted) {
    // Passes no flag for skipped zones, so the returned error alone does not tell that a zone was
    // left out for lack of network.
    return handleZones(database, changed, deleted, nullptr);
}

void fetchAllRecordsForRecordZoneID(const CRDatabasePtr& database,
                                    const std::optional<CRRecordZoneID>& zoneID,
                                    const FKDictionary& userInfo,
                                    const PVDFetchCRDataOptionsPtr& options,
                                    PVDCacheCompletion completion) {
    PVDOnceCompletion<std::optional<PVDCacheList>, FKErrorPtr> once(
        std::move(completion), "fetchAllRecordsForRecordZoneID");
    if (!zoneID || !database) {
        os_log_error(PVDLogFacility(), "%s NIL recordZoneID", "fetchAllRecordsForRecordZoneID");
        return once(std::nullopt, CRMakeError(CRErrorInvalidArguments));
    }
    // Stays empty when the caller gave no completion, so that fetchZoneChanges can see there is
    // nobody to answer. The wrapper drops the network flag: this caller gets the stored cache with
    // no error and cannot tell it from an up-to-date one.
    ZoneFetchCompletion inner;
    if (once)
        inner = [once](std::optional<PVDCacheList> cache, FKErrorPtr error, bool) {
            once(std::move(cache), error);
        };
    fetchZoneChanges(database, *zoneID, userInfo, options, std::move(inner));
}

void _handleCRErrorChangeTokenExpired(const CRDatabasePtr& database,
                                      const std::optional<CRRecordZoneID>& zoneID,
                                      const FKDictionary& userInfo) {
    if (!zoneID || !database) {
        os_log_error(PVDLogFacility(), "%s Failed to update cached info - NIL recordZoneID",
                     "_handleCRErrorChangeTokenExpired");
        return;
    }
    // The purge has to come before the new fetch, which would otherwise send the expired token
    // again. With the zone's token gone, the fetch carries no previous token. Other zones keep
    // their tokens and entries.
    _purgeDeletedZonesFromDefaults(*database, {*zoneID});
    CRRecordZoneID zone = *zoneID;
    // The fetch is queued rather than started inside the callback that reported the expiry. It has
    // no completion, so its result shows only in the cache and in the notification to observers.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [database, zone, userInfo] {
                       fetchAllRecordsForRecordZoneID(database, zone, userInfo, nullptr, nullptr);
                   });
}

// Removes the local traces of the given zones from three places: cache entries, zone tokens and
// the user-to-zone map. Unknown zones do no harm, and a list or map from which nothing was erased
// is not written back. Used for deleted zones, for zones the server no longer finds, for expired
// tokens and after a private recovery.
void _purgeDeletedZonesFromDefaults(const CRDatabase& database,
                                    const std::vector<CRRecordZoneID>& zoneIDs) {
    std::vector<std::string> names;
    for (const auto& z : zoneIDs) names.push_back(z.zoneName());
    os_log(PVDLogFacility(), "Purging recordZoneData with recordZoneNames %{private}@",
           FKValue([&] {
               FKArray a;
               for (const auto& n : names) a.emplace_back(n);
               return a;
           }()));
    auto isPurged = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Cache and tokens are cleared in one block on the scope queue, so no merge runs between them.
    // A token that outlived its entries would make the next fetch report only later changes, and
    // the purged records would not come back.
    onScopeQueue(database, [&] {
        if (auto cache = readCache(database)) {
            auto before = cache->size();
            std::erase_if(*cache, [&](const auto& e) { return isPurged(e->recordZoneName()); });
            if (cache->size() != before) writeCache(database, *cache);
        }
        if (auto tokens = readZoneTokens(database)) {
            auto before = tokens->size();
            std::erase_if(*tokens, [&](const auto& entry) { return isPurged(entry.first); });
            if (tokens->size() != before) writeZoneTokens(database, *tokens);
        }
    });
    // Cache and tokens are matched by zone name alone, but the map compares owner and name, as its
    // values are whole zone IDs.
    PVDChangeUserToZoneMap([&](auto& map) {
        std::erase_if(map, [&](const auto& entry) {
            for (const auto& z : zoneIDs)
                if (entry.second.ownerName() == z.ownerName() &&
                    entry.second.zoneName() == z.zoneName())
                    return true;
            return false;
        });
    });
}

// ---- merge ----

std::optional<PVDCacheList> _handleChangedRecords(const CRDatabasePtr& database,
                                                  const std::vector<CRRecordPtr>& changed,
                                                  const std::vector<CRRecordID>& deleted) {
    // Only computes the merged list; the caller has to store it. fetchZoneChanges does not come
    // through here, since it also needs the list from before the merge.
    return mergeIntoCache(database, readCache(*database), changed, deleted);
}

namespace {
std::optional<PVDCacheList> mergeIntoCache(const CRDatabasePtr& database,
                                           const std::optional<PVDCacheList>& stored,
                                           const std::vector<CRRecordPtr>& changed,
                                           const std::vector<CRRecordID>& deleted) {
    // An absent cache begins as an empty list, so a first fetch that brings only changed records
    // can build one.
    std::optional<PVDCacheList> working =
        stored && !stored->empty() ? stored : std::optional<PVDCacheList>(PVDCacheList{});
    // Deletions are applied before changes, so a record that appears in both lists of one fetch
    // ends up in the cache.
    if (!deleted.empty()) working = _handleDeletedRecordIDS(deleted, stored);
    if (!changed.empty()) working = _handleChangesInChangedRecords(database, changed, working);
    return working;
}
}  // namespace

// Returns a new list and leaves the given one as it is. The entries are indexed by record and zone
// name once, so each deleted ID costs one lookup instead of a scan; IDs without an entry are
// passed over. Without a cache there is nothing to delete from, and the result is nullopt.
std::optional<PVDCacheList> _handleDeletedRecordIDS(const std::vector<CRRecordID>& deleted,
                                                    const std::optional<PVDCacheList>& cache) {
    if (!cache) return std::nullopt;
    PVDCacheList copy = *cache;
    std::map<std::string, std::shared_ptr<const PVDDefaultsInfo>> index;
    for (const auto& e : *cache) index.emplace(lookupKey(e->recordName(), e->recordZoneName()), e);
    for (const auto& id : deleted) {
        auto it = index.find(lookupKey(id.recordName(), id.zoneID().zoneName()));
        if (it == index.end()) continue;
        os_log(PVDLogFacility(), "Found match for %{private}@, removing obj from default",
               it->first);
        auto victim = it->second;
        // The index keeps only the first entry for a key, so the comparison by isEqual also
        // removes further entries equal to it. The index still owns the victim while the list is
        // being erased.
        std::erase_if(copy, [&](const auto& e) { return e == victim || e->isEqual(*victim); });
    }
    return copy;
}

// Turns changed records into cache entries and puts them in place of the ones they supersede. Two
// kinds of exit matter: continue drops a single record and goes on, while nullopt abandons the
// whole batch. In the second case fetchZoneChanges writes neither cache nor token, so the records
// are not marked as seen.
std::optional<PVDCacheList> _handleChangesInChangedRecords(
    const CRDatabasePtr& database, const std::vector<CRRecordPtr>& changed,
    const std::optional<PVDCacheList>& cache) {
    if (!cache) return std::nullopt;
    bool onSharedDevice = PVDeviceInfo::isDeviceAudioAccessory() || PVDeviceInfo::isDeviceVelmora();
    // Only a set-top box or speaker asks the home which changes belong to it. A device that is
    // no accessory of a home (a phone) has no current home and keeps its records all the same.
    auto home = PVDCloudEnvironment::current()->currentHome();
    if (!home && onSharedDevice) {
        os_log_error(PVDLogFacility(),
                     "Failed to find the home the accessory is in. Skipping handling updates and "
                     "returning what's in the cache");
        return std::nullopt;
    }
    PVDCacheList copy = *cache;
    for (const auto& record : changed) {
        // A placeholder carries home and user IDs but no service, so no cache entry can be made
        // from it.
        if (!record || record->recordType() == PVPlaceholderRecordType) continue;
        // The zone-wide share is no service record either. It may start a request for a new
        // invitation token, and it never enters the cache.
        if (record->recordID().recordName() == CRRecordNameZoneWideShare) {
            _checkShareStatusIfApplicable(database, record);
            continue;
        }
        // An absent field gives the nil UUID (a default-service record names no home); a field
        // that is there but no UUID text gives nothing, and the entry cannot be made.
        auto uuidField = [&](const char* key) -> std::optional<FKUUID> {
            FKValue value = recordFieldForKey(*record, key);
            if (value.isNone()) return FKUUID();
            const std::string* text = value.asString();
            return text ? FKUUID::initWithUUIDString(*text) : std::nullopt;
        };
        auto homeID = uuidField(PVHomeParticipantHomeIdentifier);
        auto homeUserID = uuidField(PVHomeParticipantHomeUserIdentifier);
        // home is certainly set on this path, because a shared device without one has returned
        // above; on other devices the first operand is false and home is not touched. A malformed
        // user ID counts as not belonging here and skips just this record, whereas on other
        // devices it reaches the entry check below and ends the batch.
        if (onSharedDevice && !(homeUserID && home->userIdentifierBelongsInHome(*homeUserID))) {
            os_log(PVDLogFacility(),
                   "Device received a database update for a change it is not associated with. "
                   "Skipping update");
            continue;
        }
        auto service = createMediaServiceObjectFromRecord(*record);
        if (!service) {
            os_log_error(PVDLogFacility(),
                         "Failed to create MediaService object from record %{private}@", record);
            return std::nullopt;
        }
        std::shared_ptr<PVDDefaultsInfo> entry;
        if (homeID && homeUserID)
            entry = PVDDefaultsInfo::initWithService(service, *homeID, *homeUserID);
        if (!entry) {
            os_log_error(PVDLogFacility(), "Failed to create PVDDefaultsInfo object");
            return std::nullopt;
        }
        // These three fields tie the entry to its record. Name and zone are what a later deletion
        // is matched by, the zone name also serves the purge and the recovery, and the type
        // decides whether the recovery writes the entry as a default or as an account.
        entry->setRecordName(record->recordID().recordName());
        entry->setRecordType(record->recordType());
        entry->setRecordZoneName(record->recordID().zoneID().zoneName());

        bool isDefault = record->recordType() == PVDefaultServiceRecordType;
        // A default is matched by user and zone, not by service, because the choice itself may
        // change: if user U switches from service A to B in zone Z, B's entry has to replace A's.
        // Other records are matched by service, home, user and zone, so one user may have several
        // of them in a zone.
        auto replaced = std::find_if(cache->begin(), cache->end(), [&](const auto& e) {
            bool entryIsDefault = e->recordType() == PVDefaultServiceRecordType;
            if (isDefault)
                return entryIsDefault && e->homeUserID() == entry->homeUserID() &&
                       e->recordZoneName() == entry->recordZoneName();
            return !entryIsDefault && e->service() &&
                   e->service()->serviceID() == service->serviceID() &&
                   e->homeID() == entry->homeID() && e->homeUserID() == entry->homeUserID() &&
                   e->recordZoneName() == entry->recordZoneName();
        });
        if (replaced != cache->end()) {
            os_log(PVDLogFacility(),
                   "A property on a known service changed (RecordType: %{private}@, ServiceID: "
                   "%{private}@, homeUserID: %{private}@) | Updating cachedInfo with %{private}@",
                   record->recordType(), service->serviceID(), entry->homeUserID(), entry);
            // The working copy shares its pointers with the given cache, so comparing pointers
            // finds exactly the matched entry. The new entry is appended, which means an updated
            // service moves to the end of the list.
            auto victim = *replaced;
            std::erase_if(copy, [&](const auto& e) { return e == victim; });
        }
        copy.push_back(std::move(entry));
    }
    return copy;
}

// ---- tokens ----

std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr>
_fetchRefreshTokenForRecordZoneID(const CRDatabase& database, const CRRecordZoneID& zoneID) {
    // There are three answers. With no token map stored, the zone gets a default configuration;
    // with a map that does not know the zone, the result is empty; with a known zone, the
    // configuration carries its token. Only the last one continues from an earlier fetch.
    auto tokens = readZoneTokens(database);
    if (!tokens) return {{zoneID, std::make_shared<CRFetchRecordZoneChangesConfiguration>()}};
    os_log(PVDLogFacility(), "[%@] There exists an entry for Change token", scopeText(database));
    auto it = tokens->find(zoneID.zoneName());
    if (it == tokens->end()) return {};
    auto configuration = std::make_shared<CRFetchRecordZoneChangesConfiguration>();
    configuration->setPreviousServerChangeToken(it->second);
    return {{zoneID, configuration}};
}

void _updateServerChangeTokenMap(const CRDatabase& database, const CRRecordZoneID& zoneID,
                                 const CRServerChangeTokenPtr& token) {
    // Stores a token on its own. After a merge use writeMergedZone instead, which writes the token
    // together with the cache it belongs to. Reading the map and writing it back share one block,
    // so a concurrent update of another zone is not lost.
    onScopeQueue(database,
                 [&] { writeZoneTokens(database, zoneTokensWith(database, zoneID, token)); });
}

void _notifyObserversDataChanged(const PVDCacheList& newCache, const PVDCacheList& cachedData) {
    os_log(PVDLogFacility(), "Posting notification a property changed on service object");
    // The system-wide notification carries no data and only tells other processes to look again,
    // while observers in this process get both lists and can compare new with old.
    notify_post(kProvisaServicesChanged);
    PVDCloudEnvironment::current()->servicesUpdated(newCache, cachedData);
}

// ---- request lapse ----

bool _attemptToRecordServiceRequestLapse(const PVDCacheList& updated,
                                         const std::vector<CRRecordPtr>& records) {
    // This local value owns the dictionary; request and serviceID below point into it. They
    // therefore stay valid after the stored default has been removed, as long as missed is in
    // scope.
    FKValue missed = defaults()->objectForDefault(kMissedServiceRequestKey);
    const FKDictionary* request = missed.asDictionary();
    if (!request) return false;
    auto serviceIt = request->find(kMissedServiceRequestServiceKey);
    if (serviceIt == request->end() || !serviceIt->second.asString()) return false;
    const std::string& serviceID = *serviceIt->second.asString();
    bool found = std::any_of(updated.begin(), updated.end(), [&](const auto& e) {
        return e->service() && e->service()->serviceID().UUIDString() == serviceID;
    });
    // The stored request is kept as long as the requested service is not in the cache, so a later
    // merge can still match it.
    if (!found) return false;
    os_log(PVDLogFacility(), "Noticed a request for a missing service while adding it.");
    // Removed before the date checks, so a request is used up by its first match even if no event
    // is sent for it.
    defaults()->removeObjectForDefault(kMissedServiceRequestKey);

    auto record = std::find_if(records.begin(), records.end(), [](const CRRecordPtr& r) {
        return r && recordFieldForKey(*r, MediaServiceIdentifier);
    });
    auto dateIt = request->find(kMissedServiceRequestDateLastRequestedKey);
    std::optional<FKDate> requestDate =
        dateIt != request->end() ? dateIt->second.asDate() : std::nullopt;
    if (record == records.end() || !(*record)->creationDate() || !requestDate) {
        os_log(PVDLogFacility(),
               "Request for service over a day old. Skipping noting it as a lapse event.");
        return false;
    }
    // Counts whole days from the request to the creation of the record. A count of 0 or 1 is
    // reported and 2 or more is not. If the calendar gives no day value, the largest integer
    // stands in and the request is treated as too old.
    auto calendar = FKCalendar::currentCalendar();
    auto days =
        calendar
            ->componentsFromDateToDate(FKCalendarUnitDay, *requestDate, *(*record)->creationDate())
            .day.value_or(INT64_MAX);
    if (days >= 2) {
        os_log(PVDLogFacility(),
               "Request for service over a day old. Skipping noting it as a lapse event.");
        return false;
    }
    auto event = PVServiceRequestLapseEvent::initWithServiceID(serviceID);
    event->recordCreationDate = (*record)->creationDate();
    auto timeIt = request->find(kMissedServiceRequestTimeLastRequestedKey);
    // A request without a numeric time still produces an event, with 0 in this field.
    event->timeOfRequest = timeIt != request->end() && timeIt->second.isNumber()
                               ? timeIt->second.unsignedIntegerValue()
                               : 0;
    event->dateOfRequest = requestDate;
    // Host clock ticks, not a wall-clock date and not seconds; a duration needs another reading of
    // the same clock and the platform's timebase.
    event->endTime = mach_absolute_time();
    PVAnalytics::sendServiceRequestLapseEvent(event);
    // True means that an event was sent. False covers every other outcome, including a request
    // that matched but was too old and has been removed; fetchZoneChanges ignores the result.
    return true;
}
