// Zones and records of the record layer.
#include <algorithm>
#include <mutex>

#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "PVDOnceCompletion.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "cirrak/operations/CRModifyRecordZonesOperation.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "fundra/FKDate.h"
#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

// Finds, creates and deletes the record zone of a home user, and wraps record fetches, saves and
// deletions in queued operations that answer through a completion. fetchRecordZoneFor tries the
// stored user-to-zone map first, then lists the zones and compares the placeholder record of each
// with the wanted home and user; a match goes into the map, and with no match a zone may be
// created. The map is shared state kept in the defaults store, and changes to it run on one serial
// queue. Single-record calls pass through the list versions, and queued operations get their
// settings in PVDAddOperation.
const char* const kPlaceholderRecordCreationDate = "PlaceholderRecordCreationDate";
const char* const kRecordDeletionKeyLookupFormat = "%@ %@";

namespace {

constexpr int64_t kUtilityQualityOfService = 17;
constexpr int64_t kUserInitiatedQualityOfService = 25;

FKErrorPtr invalidArguments() {
    return CRMakeError(CRErrorInvalidArguments);
}

// The queue is a function-local static, so it is created once and later calls share it. Being
// serial, it lets one read-change-write of the map finish before the next begins; with a queue per
// call, two changes could read the same old map and the later write would lose the earlier one.
dispatch_queue_t userZoneMapQueue() {
    static FKNoDestroy<dispatch_queue_t> queue(
        dispatch_queue_create("com.korvane.provisad.userZoneMap", DISPATCH_QUEUE_SERIAL));
    return queue.get();
}

// Lists come back with a success or a partial failure; a failure of the whole operation
// returns none.
bool listsReturned(const FKErrorPtr& error) {
    // Example: of two record deletions one fails, giving a partial failure, so this is true and
    // the list of what was deleted is still handed on. A failure with another code gives false.
    return !error || CRErrorIsCode(error, CRErrorPartialFailure);
}

}  // namespace

// ---- operation settings ----

CROperationConfigurationPtr operationConfiguration(const CRDatabase&) {
    return std::make_shared<CROperationConfiguration>();
}

// Null options count as a request that is not user initiated, so internal calls passing nullptr
// run at utility quality of service. Only that branch attaches a configuration. The settings are
// made before addOperation, since the database may start the operation as soon as it has it. The
// database must exist here; callers check it or rely on their own caller.
void PVDAddOperation(CRDatabase& database, const CROperationPtr& operation,
                     const PVDFetchCRDataOptionsPtr& options) {
    if (options && options->userInitiatedRequest()) {
        operation->setQualityOfService(kUserInitiatedQualityOfService);
    } else {
        operation->setQualityOfService(kUtilityQualityOfService);
        operation->setConfiguration(operationConfiguration(database));
    }
    database.addOperation(operation);
}

// ---- user-to-zone map ----

std::map<std::string, CRRecordZoneID> PVDUserToZoneMap() {
    CRRegisterSecureCodingClasses();
    std::map<std::string, CRRecordZoneID> map;
    FKValue stored = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
        kUserIDToRecordZoneIDMap);
    // A missing default or one that is not a dictionary gives an empty map. Entries whose value is
    // not a zone ID are skipped, and as the map is written back whole, the next change that is
    // stored drops them from the defaults as well.
    if (const FKDictionary* d = stored.asDictionary())
        for (const auto& [user, value] : *d)
            if (auto zone = value.asObject<CRRecordZoneID>()) map.emplace(user, *zone);
    return map;
}

namespace {
void storeUserToZoneMap(const std::map<std::string, CRRecordZoneID>& map) {
    FKDictionary d;
    for (const auto& [user, zone] : map) d[user] = FKValue(std::make_shared<CRRecordZoneID>(zone));
    PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(FKValue(std::move(d)),
                                                                  kUserIDToRecordZoneIDMap);
}
}  // namespace

// Changes the map on its queue (read, change, write back whole).
void PVDChangeUserToZoneMap(const std::function<void(std::map<std::string, CRRecordZoneID>&)>& f) {
    // dispatch_sync makes the change complete before this returns, which also keeps the reference
    // to f valid. f runs on the queue itself, so it must not call this function again: a nested
    // dispatch_sync on the same serial queue deadlocks.
    dispatch_sync(userZoneMapQueue(), [&] {
        auto map = PVDUserToZoneMap();
        auto before = map;
        f(map);
        // The copy taken beforehand avoids needless writes: setting a user to the zone already
        // stored leaves both maps equal, and the defaults are not touched.
        if (map != before) storeUserToZoneMap(map);
    });
}

// A hit is built from the stored zone ID alone. The cloud is not asked, so the zone object carries
// nothing fetched and says nothing about whether the zone still exists.
CRRecordZonePtr _checkIfRecordZonePresentForUser(const std::string& homeUserID) {
    auto map = PVDUserToZoneMap();
    auto it = map.find(homeUserID);
    return it == map.end() ? nullptr : CRRecordZone::initWithZoneID(it->second);
}

void _updateUserInfoToRecordZoneIDMap(const CRRecordZoneID& zoneID, const std::string& homeUserID) {
    PVDChangeUserToZoneMap([&](auto& map) { map[homeUserID] = zoneID; });
}

// ---- zone search ----

FKDictionary _fetchPlaceholderRecordData(const CRDatabasePtr& database,
                                         const CRRecordZoneID& zoneID, FKErrorPtr* error) {
    // Held by shared_ptr because the fetch may answer after the wait below has given up and this
    // function has returned; locals captured by reference would be gone by then. The mutex keeps
    // such a late answer from writing the dictionary while it is being copied out.
    struct Shared {
        std::mutex mu;
        FKDictionary data;
    };
    auto shared = std::make_shared<Shared>();
    auto semaphore = dispatch_semaphore_create(0);
    fetchRecordWithID(
        database, CRRecordID(PVPlaceholderRecordName, zoneID), nullptr,
        [shared, semaphore](CRRecordPtr record, FKErrorPtr fetchError) {
            // A failed fetch is only logged and leaves the dictionary empty, so the caller sees a
            // zone without placeholder data. Only a timeout is reported through the error
            // argument.
            if (fetchError || !record) {
                os_log_error(PVDLogFacility(), "Error fetching placeholder information, %@",
                             fetchError);
            } else {
                std::lock_guard<std::mutex> lock(shared->mu);
                if (auto home = recordTextFieldForKey(*record, PVHomeParticipantHomeIdentifier))
                    shared->data[PVHomeParticipantHomeIdentifier] = FKValue(*home);
                if (auto user = recordTextFieldForKey(*record, PVHomeParticipantHomeUserIdentifier))
                    shared->data[PVHomeParticipantHomeUserIdentifier] = FKValue(*user);
                if (record->creationDate())
                    shared->data[kPlaceholderRecordCreationDate] = FKValue(*record->creationDate());
            }
            // Signalled on success and failure alike, otherwise the waiting thread would sit out
            // the full timeout after each failed fetch. With a null database the fetch answers at
            // once, before the wait begins; the semaphore keeps that signal and the wait returns
            // immediately.
            dispatch_semaphore_signal(semaphore);
        });
    // Turns the asynchronous fetch into a blocking call, so the thread that runs this must not be
    // the one needed to deliver the answer. The limit is computed in 64-bit nanoseconds: 3 seconds
    // are already 3,000,000,000, more than a signed 32-bit integer holds.
    long timedOut = dispatch_semaphore_wait(
        semaphore, dispatch_time(DISPATCH_TIME_NOW,
                                 static_cast<int64_t>(PVMaxWaitInSecondsForFetchDataFromCirrak) *
                                     static_cast<int64_t>(NSEC_PER_SEC)));
    if (timedOut != 0) {
        os_log_error(PVDLogFacility(), "Error: Semaphore timed out !! Placeholder recordData");
        if (error) *error = FKError::errorWithDomain(PVCirrakErrorDomain, PVCirrakErrorTimedOut);
    }
    std::lock_guard<std::mutex> lock(shared->mu);
    return shared->data;
}

namespace {

// Works in two steps: save a zone with a fresh UUID as its name, then save a placeholder record in
// it holding the home and user. The name tells nothing about the owner, so the placeholder is what
// lets searchListedZones recognise the zone later.
void createZoneForUser(const CRDatabasePtr& database, const std::string& homeID,
                       const std::string& homeUserID, const PVDFetchCRDataOptionsPtr& options,
                       const std::string& attribution,
                       const PVDOnceCompletion<CRRecordZonePtr, FKErrorPtr>& completion) {
    auto zone = CRRecordZone::initWithZoneName(FKUUID::UUID().UUIDString());
    _saveRecordZone(
        database, zone, attribution, options,
        [database, homeID, homeUserID, completion](CRRecordZonePtr saved, FKErrorPtr error) {
            if (error || !saved) {
                os_log_error(PVDLogFacility(), "Error saving recordZone %@", error);
                return completion(nullptr, error);
            }
            // The placeholder uses the fixed record name that _fetchPlaceholderRecordData asks
            // for, and lies in the zone ID returned by the save. Another name or zone would make
            // the new zone unfindable.
            auto placeholder = createRecordWithName(PVPlaceholderRecordName,
                                                    PVPlaceholderRecordType, saved->zoneID());
            setRecordFieldForKey(*placeholder, PVHomeParticipantHomeIdentifier, FKValue(homeID));
            setRecordFieldForKey(*placeholder, PVHomeParticipantHomeUserIdentifier,
                                 FKValue(homeUserID));
            database->saveRecord(
                placeholder, [database, saved, completion](CRRecordPtr, FKErrorPtr saveError) {
                    if (!saveError) return completion(saved, nullptr);
                    os_log_error(PVDLogFacility(), "Error saving Placeholder Record %@", saveError);
                    // Without its placeholder the zone could never be matched again, so it is
                    // removed before the caller is answered. The answer carries the save error,
                    // the actual cause; an error of the clean-up is only logged.
                    deleteRecordZone(database, saved->zoneID(), nullptr,
                                     [completion, saveError](bool, FKErrorPtr deleteError) {
                                         if (deleteError)
                                             os_log_error(PVDLogFacility(),
                                                          "Error deleting orphaned record, %@",
                                                          deleteError);
                                         completion(nullptr, saveError);
                                     });
                });
        });
}

// Reads the placeholders one zone after another, each read blocking for up to the timeout, so the
// duration grows with the number of zones. Afterwards it settles duplicates, records the chosen
// zone in the map, or decides whether a new zone may be created.
void searchListedZones(const CRDatabasePtr& database, const std::vector<CRRecordZonePtr>& zones,
                       const std::string& homeID, const std::string& homeUserID,
                       const PVDFetchCRDataOptionsPtr& options, const std::string& attribution,
                       const PVDOnceCompletion<CRRecordZonePtr, FKErrorPtr>& completion) {
    std::vector<CRRecordZonePtr> matches;
    std::vector<std::pair<FKDate, CRRecordZonePtr>> dated;
    FKErrorPtr timeout;
    for (const auto& zone : zones) {
        // The default zone is not one of the per-user zones, so no time is spent on fetching a
        // placeholder from it.
        if (!zone || zone->zoneID().zoneName() == CRRecordZoneDefaultName) continue;
        FKErrorPtr error;
        FKDictionary data = _fetchPlaceholderRecordData(database, zone->zoneID(), &error);
        if (error) {
            timeout = error;
            continue;
        }
        auto text = [&](const char* key) {
            auto it = data.find(key);
            return it != data.end() && it->second.asString() ? *it->second.asString()
                                                             : std::string();
        };
        // text() answers alike for a missing key and for a value that is not a string. The count
        // checks come first so that a zone lacking either field is rejected outright, whatever
        // identifiers are being looked for.
        if (data.count(PVHomeParticipantHomeIdentifier) == 0 ||
            data.count(PVHomeParticipantHomeUserIdentifier) == 0 ||
            text(PVHomeParticipantHomeIdentifier) != homeID ||
            text(PVHomeParticipantHomeUserIdentifier) != homeUserID)
            continue;
        // Each match is kept here, but only those with a creation date also enter the dated list.
        // The two lists can therefore differ in length, and the choice between duplicates below
        // works on the dated one.
        matches.push_back(zone);
        auto date = data.find(kPlaceholderRecordCreationDate);
        if (date != data.end() && date->second.asDate())
            dated.emplace_back(*date->second.asDate(), zone);
    }
    // One timeout fails the whole search, even if another zone matched. The silent zone might be
    // the user's own or an older duplicate; going on without it could create a second zone for the
    // same user or keep the wrong one.
    if (timeout) return completion(nullptr, timeout);

    bool isPrivate = database->databaseScope() == CRDatabaseScopePrivate;
    CRRecordZonePtr chosen = matches.empty() ? nullptr : matches.front();
    // Example: A is dated 300, B 100 and C has no date. Sorted, the dated list is B, A; B is
    // chosen, A is deleted, and C is neither chosen nor deleted. If no match has a date, the first
    // match stays chosen and nothing is deleted. Databases of another scope take the first match
    // too, without deleting.
    if (isPrivate && matches.size() >= 2 && !dated.empty()) {
        os_log(PVDLogFacility(),
               "There are duplicate recordZones found with the same account, selecting the one "
               "created first");
        // Oldest first. The stable sort keeps zones with equal dates in listing order, so the same
        // listing leads to the same choice.
        std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
            return a.first.timeIntervalSinceReferenceDate() <
                   b.first.timeIntervalSinceReferenceDate();
        });
        chosen = dated.front().second;
        for (size_t i = 1; i < dated.size(); ++i) {
            // Not waited for: the caller gets the chosen zone while the deletions may still be
            // running, and a failed one is only logged. A duplicate that survives is met again by
            // the next full search.
            deleteRecordZone(database, dated[i].second->zoneID(), options,
                             [](bool, FKErrorPtr error) {
                                 if (error)
                                     os_log_error(PVDLogFacility(),
                                                  "Error deleting duplicate recordZones %@", error);
                             });
        }
    }
    if (chosen) {
        // Stored before answering, so a fetchRecordZoneFor made from within the completion already
        // finds the zone in the map and needs no search.
        _updateUserInfoToRecordZoneIDMap(chosen->zoneID(), homeUserID);
        return completion(chosen, nullptr);
    }
    if (!isPrivate) {
        os_log(PVDLogFacility(), "Zone is missing, but we dont have enough permissions to create");
        return completion(nullptr, CRMakeError(CRErrorInvalidArguments));
    }
    // Creation has to be asked for explicitly; null options mean no. The caller can tell this
    // outcome from a cloud failure by its PVErrorDomain code.
    if (!options || !options->createNewZoneIfMissing()) {
        return completion(nullptr,
                          FKError::errorWithDomain(
                              PVErrorDomain, PVErrorNoMatchingZone,
                              {{PVUserInfoErrorStringKey,
                                FKValue("No matching zone found and did not create a new one")}}));
    }
    createZoneForUser(database, homeID, homeUserID, options, attribution, completion);
}

}  // namespace

void fetchRecordZoneFor(const CRDatabasePtr& database, const std::string& homeID,
                        const std::string& homeUserID, const PVDFetchCRDataOptionsPtr& options,
                        const std::string& attribution, PVDRecordZoneCompletion completion) {
    PVDOnceCompletion<CRRecordZonePtr, FKErrorPtr> once(std::move(completion),
                                                        "fetchRecordZoneFor");
    // The map is consulted before the database is checked, so a known user is answered even with a
    // null database, and without any cloud operation. Both early answers arrive on the calling
    // thread before this function returns.
    if (auto zone = _checkIfRecordZonePresentForUser(homeUserID)) return once(zone, nullptr);
    if (!database) return once(nullptr, invalidArguments());
    auto operation = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
    operation->setFetchRecordZonesCompletionBlock(
        [database, homeID, homeUserID, options, attribution, once](
            const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "%s Error fetching record zones, %@",
                             "fetchRecordZoneFor", error);
                // The caller is answered first, so it does not wait for the identity handling
                // below. That handling needs both conditions, because only a partial failure
                // carries the per-item errors from which the zone IDs are taken.
                once(nullptr, error);
                if (CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity) &&
                    CRErrorIsCode(error, CRErrorPartialFailure)) {
                    if (auto partial = CRPartialErrorsOf(error))
                        for (const auto& [item, itemError] : partial->items)
                            if (auto* zoneID = std::get_if<CRRecordZoneID>(&item))
                                handleCRErrorMissingDugrelIdentity(database, *zoneID, homeUserID);
                }
                return;
            }
            std::vector<CRRecordZonePtr> list;
            // std::map iterates in key order, so the zones are searched by zone ID, not by
            // arrival. This fixes which match is first when dates do not decide.
            for (const auto& [id, zone] : zones) list.push_back(zone);
            searchListedZones(database, list, homeID, homeUserID, options, attribution, once);
        });
    PVDAddOperation(*database, operation, options);
}

void fetchRecordZoneFor(const CRDatabasePtr& database, const std::string& homeID,
                        const std::string& homeUserID, const PVDFetchCRDataOptionsPtr& options,
                        PVDRecordZoneCompletion completion) {
    fetchRecordZoneFor(database, homeID, homeUserID, options, std::string(), std::move(completion));
}

// Needs a non-null database, while the completion may be empty. A partial failure answers true
// together with the error, so a caller that needs certainty has to look at both values.
void deleteRecordZone(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                      const PVDFetchCRDataOptionsPtr& options, PVDSuccessCompletion completion) {
    auto operation = std::make_shared<CRModifyRecordZonesOperation>(
        std::vector<CRRecordZonePtr>{}, std::vector<CRRecordZoneID>{zoneID});
    operation->setModifyRecordZonesCompletionBlock([completion](const std::vector<CRRecordZonePtr>&,
                                                                const std::vector<CRRecordZoneID>&,
                                                                FKErrorPtr error) {
        if (error) os_log_error(PVDLogFacility(), "Failed to delete record zone, %@", error);
        if (completion) completion(listsReturned(error), error);
    });
    PVDAddOperation(*database, operation, options);
}

// The attribution argument is accepted but not used. A null zone or database is answered on the
// calling thread with an invalid-arguments error, and no operation is queued.
void _saveRecordZone(const CRDatabasePtr& database, const CRRecordZonePtr& zone, const std::string&,
                     const PVDFetchCRDataOptionsPtr& options, PVDRecordZoneCompletion completion) {
    if (!zone || !database) {
        os_log_error(PVDLogFacility(), "Failed to save recordZone - NIL CRRecordZone");
        if (completion) completion(nullptr, invalidArguments());
        return;
    }
    auto operation = std::make_shared<CRModifyRecordZonesOperation>(
        std::vector<CRRecordZonePtr>{zone}, std::vector<CRRecordZoneID>{});
    operation->setModifyRecordZonesCompletionBlock(
        [completion](const std::vector<CRRecordZonePtr>& saved, const std::vector<CRRecordZoneID>&,
                     FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "%s Failed to save recordZone, %{private}@",
                             "_saveRecordZone", error);
            // Exactly one zone was submitted, so the first saved zone is that one. An empty list
            // gives null, and the error is passed on either way.
            if (completion) completion(saved.empty() ? nullptr : saved.front(), error);
        });
    PVDAddOperation(*database, operation, options);
}

// ---- records ----

void fetchRecordWithIDS(
    const CRDatabasePtr& database, const std::vector<CRRecordID>& recordIDs,
    const PVDFetchCRDataOptionsPtr& options,
    std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion) {
    // An empty request is treated as a caller's mistake and not as a success with no records. The
    // answer comes synchronously, so callers must be ready for the completion to run before this
    // returns.
    if (recordIDs.empty() || !database) {
        os_log_error(PVDLogFacility(), "Failed to fetch records - NIL CRRecordIDS");
        if (completion) completion({}, invalidArguments());
        return;
    }
    auto operation = std::make_shared<CRFetchRecordsOperation>(recordIDs);
    operation->setFetchRecordsCompletionBlock(
        [completion](const std::map<CRRecordID, CRRecordPtr>& records, FKErrorPtr error) {
            // The records are passed along with the error, not instead of it, so whatever was
            // fetched before or beside a failure still reaches the caller.
            if (completion) completion(records, error);
        });
    PVDAddOperation(*database, operation, options);
}

void fetchRecordWithID(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                       const PVDFetchCRDataOptionsPtr& options, PVDRecordCompletion completion) {
    if (!recordID) {
        os_log_error(PVDLogFacility(), "Failed to fetch records - NIL CRRecordID");
        if (completion) completion(nullptr, invalidArguments());
        return;
    }
    // A copy for the callback, which may run long after the referenced argument is gone. It is
    // also the key for picking the record out of the returned map.
    CRRecordID id = *recordID;
    fetchRecordWithIDS(
        database, {id}, options,
        [completion, id](std::map<CRRecordID, CRRecordPtr> records, FKErrorPtr error) {
            if (!completion) return;
            auto it = records.find(id);
            // A record absent from the answer becomes null, with the operation's error unchanged.
            // Callers should test the record as well as the error, as _fetchPlaceholderRecordData
            // does.
            completion(it == records.end() ? nullptr : it->second, error);
        });
}

// Common path of the record saves and deletions below. The two lists in the answer are optional on
// purpose: nullopt means the operation failed as a whole, while an empty list means it ran but has
// nothing to show. deleteRecordWithID derives its success flag from that difference.
void modifyCRRecordWithRecordsToSave(const CRDatabasePtr& database,
                                     const std::vector<CRRecordPtr>& recordsToSave,
                                     const std::vector<CRRecordID>& recordIDsToDelete,
                                     bool missingDugrelIdentity, const std::string&,
                                     const PVDFetchCRDataOptionsPtr& options,
                                     PVDModifyCompletion completion) {
    // One non-empty list is enough, so a pure save or a pure deletion is valid; only a request
    // with neither is refused.
    if ((recordsToSave.empty() && recordIDsToDelete.empty()) || !database) {
        os_log_error(PVDLogFacility(), "Failed to modify records, no records specified");
        if (completion) completion(std::nullopt, std::nullopt, invalidArguments());
        return;
    }
    auto operation = std::make_shared<CRModifyRecordsOperation>(recordsToSave, recordIDsToDelete);
    if (missingDugrelIdentity)
        os_log(PVDLogFacility(),
               "Creating Modify Records Operation with markAsParticipantNeedsNewInvitationToken: "
               "YES");
    operation->setMarkAsParticipantNeedsNewInvitationToken(missingDugrelIdentity);
    operation->setModifyRecordsCompletionBlock([completion](const std::vector<CRRecordPtr>& saved,
                                                            const std::vector<CRRecordID>& deleted,
                                                            FKErrorPtr error) {
        if (error)
            os_log_error(PVDLogFacility(), "Encountered error when modifying record %@", error);
        if (!completion) return;
        // On a total failure the lists are withheld even if the operation supplied them. On a
        // partial failure they go out with the error: of records A and B with only A saved, the
        // caller gets A and the error.
        if (!listsReturned(error)) return completion(std::nullopt, std::nullopt, error);
        completion(saved, deleted, error);
    });
    PVDAddOperation(*database, operation, options);
}

// Saves a one-element list and unpacks the result. A null record is caught here because the list
// would otherwise contain a null pointer and pass the emptiness check of the modify function.
void saveRecord(const CRDatabasePtr& database, const CRRecordPtr& record,
                const std::string& attribution, const PVDFetchCRDataOptionsPtr& options,
                PVDRecordCompletion completion) {
    if (!record) {
        os_log_error(PVDLogFacility(), "Failed to save record - NIL CRRecord");
        if (completion) completion(nullptr, invalidArguments());
        return;
    }
    modifyCRRecordWithRecordsToSave(
        database, {record}, {}, false, attribution, options,
        [completion](std::optional<std::vector<CRRecordPtr>> saved,
                     std::optional<std::vector<CRRecordID>>, FKErrorPtr error) {
            if (!completion) return;
            // Both nullopt and an empty list become null, so the error argument is what explains a
            // missing record.
            completion(saved && !saved->empty() ? saved->front() : nullptr, error);
        });
}

void saveRecord(const CRDatabasePtr& database, const CRRecordPtr& record,
                const PVDFetchCRDataOptionsPtr& options, PVDRecordCompletion completion) {
    saveRecord(database, record, std::string(), options, std::move(completion));
}

void deleteRecordWithID(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                        bool missingDugrelIdentity, const PVDFetchCRDataOptionsPtr& options,
                        PVDSuccessCompletion completion) {
    if (!recordID) {
        os_log_error(PVDLogFacility(), "Failed to delete record - NIL CRRecordID");
        if (completion) completion(false, invalidArguments());
        return;
    }
    modifyCRRecordWithRecordsToSave(
        database, {}, {*recordID}, missingDugrelIdentity, std::string(), options,
        [completion](std::optional<std::vector<CRRecordPtr>>,
                     std::optional<std::vector<CRRecordID>> deleted, FKErrorPtr error) {
            // True means that the operation returned its lists, not that the record is named in
            // them. After a partial failure it is therefore true with an error set, and the error
            // must be checked too.
            if (completion) completion(deleted.has_value(), error);
        });
}

void deleteRecord(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                  const PVDFetchCRDataOptionsPtr& options, PVDSuccessCompletion completion) {
    // Passes false for the identity flag, so the deletion does not ask for a new invitation token.
    // Callers recovering from a missing identity use deleteRecordWithID directly.
    deleteRecordWithID(database, recordID, false, options, std::move(completion));
}
