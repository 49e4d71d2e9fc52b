// Recovery after an encrypted-identity loss, and the share status check of arriving shares.
#include <algorithm>
#include <mutex>
#include <set>

#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDLogFacility.h"
#include "cirrak/CRError.h"
#include "cirrak/CRShare.h"
#include "provisa/ProvisaConstants.h"

namespace {

// Seconds handed to startDataRefresh when a private recovery begins. The wait counts from the
// start of the chain, not from its end, because both handlers schedule the refresh right after
// calling recoverPrivateZone.
constexpr double kIdentityLossRefreshDelay = 90.0;

// Zones whose recovery chain is running; a second request for one of them is dropped.
std::mutex gRecoveryMutex;
// Holds a key from beginRecovery until the matching endRecovery, and is read or changed only under
// gRecoveryMutex. A key that is never erased would block recovery of that zone until the process
// ends, so each path of a started chain has to reach its done or completion callback.
std::set<std::string> gUnderRecovery;
size_t gRecoveriesStarted = 0;

// Joins the numeric scope and the zone name, so a private and a shared zone with the same name
// recover independently of each other.
std::string recoveryKey(const CRDatabase& database, const CRRecordZoneID& zoneID) {
    return std::to_string(database.databaseScope()) + " " + zoneID.zoneName();
}

// The insert is both test and claim under one lock: two threads reporting the same zone cannot
// both get true. The caller that gets true owes one endRecovery with the same key; a caller that
// gets false must start nothing and release nothing.
bool beginRecovery(const std::string& key) {
    std::lock_guard<std::mutex> lock(gRecoveryMutex);
    if (gUnderRecovery.insert(key).second) {
        ++gRecoveriesStarted;
    } else {
        os_log(PVDLogFacility(), "Dugrel loss recovery already running for %{private}@; dropped",
               key);
        return false;
    }
    return true;
}

void endRecovery(const std::string& key) {
    std::lock_guard<std::mutex> lock(gRecoveryMutex);
    gUnderRecovery.erase(key);
}

std::string scopeText(const CRDatabase& database) {
    return CRDatabaseScopeString(database.databaseScope());
}

// Rebuilds the content of a new zone from cache entries in a single modify request: first a
// placeholder naming the home and its user, then one record per usable entry. Calls done once on
// each path, either at once when there is nothing to build from or after the save has answered,
// whatever its result.
void populateZone(const CRDatabasePtr& database, const CRRecordZonePtr& zone,
                  const PVDCacheList& cachedInfo, std::function<void()> done) {
    // The home and user IDs come from a service account entry, because a default-service record
    // names no home and its entry may carry only a nil home ID. Entries without any service
    // account therefore write nothing.
    auto first = std::find_if(cachedInfo.begin(), cachedInfo.end(), [](const auto& e) {
        return e->recordType() == PVServiceAccountRecordType;
    });
    if (first == cachedInfo.end() || !zone) {
        os_log(PVDLogFacility(), "There are no cached services configured on account");
        return done();
    }
    std::string homeID = (*first)->homeID().UUIDString();
    std::string homeUserID = (*first)->homeUserID().UUIDString();
    PVDAccessUserInfo userInfo = PVDMakeAccessUserInfo(homeID, homeUserID);

    std::vector<CRRecordPtr> records;
    auto placeholder =
        createRecordWithName(PVPlaceholderRecordName, PVPlaceholderRecordType, zone->zoneID());
    os_log(PVDLogFacility(), "Placeholder recordInfo HomeID: %@, HomeUserID: %@", homeID,
           homeUserID);
    setRecordFieldForKey(*placeholder, PVHomeParticipantHomeIdentifier, FKValue(homeID));
    setRecordFieldForKey(*placeholder, PVHomeParticipantHomeUserIdentifier, FKValue(homeUserID));
    records.push_back(placeholder);
    for (const auto& entry : cachedInfo) {
        if (!entry->service()) continue;
        os_log(PVDLogFacility(), "Repopulating info for %@", entry->service()->serviceID());
        std::string name, type;
        // A default-service record goes under one fixed name, while an account record is named by
        // its service ID. For example, two accounts and one default produce three records here,
        // four with the placeholder. Entries of other types are left out.
        if (entry->recordType() == PVDefaultServiceRecordType) {
            name = PVDefaultServiceRecordName;
            type = PVDefaultServiceRecordType;
        } else if (entry->recordType() == PVServiceAccountRecordType) {
            name = entry->service()->serviceID().UUIDString();
            type = PVServiceAccountRecordType;
        } else {
            continue;
        }
        auto record = createRecordWithName(name, type, zone->zoneID());
        populateCRRecordInfo(*record, entry->service(), userInfo, type);
        records.push_back(record);
    }
    // Counted before the call so that the callback can compare it with the number of saved
    // records. Success is logged only when the two agree; a shorter list without an error leaves
    // no log line.
    size_t sent = records.size();
    modifyCRRecordWithRecordsToSave(
        database, records, {}, false, std::string(), nullptr,
        [sent, done](std::optional<std::vector<CRRecordPtr>> saved,
                     std::optional<std::vector<CRRecordID>>, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "Failed to save records after dugrel loss, %@",
                             error);
            else if (saved && saved->size() == sent)
                os_log(PVDLogFacility(), "Successfully saved records after dugrel loss");
            done();
        });
}

// Replaces a zone in four steps, each started by the answer of the one before: delete the lost
// zone, save a new zone under a fresh UUID name, purge the local traces of the lost one, refill
// the new one from the copied entries. A failed deletion stops the chain with the local cache
// untouched.
void recoverPrivateZone(const CRDatabasePtr& database, const std::optional<CRRecordZoneID>& zoneID,
                        std::function<void()> done) {
    if (!zoneID) {
        os_log(PVDLogFacility(), "%s Failed to recover from Dugrel Loss - NIL recordZoneID",
               "_handleDugrelLossOnPrivateDatabase");
        return done();
    }
    CRRecordZoneID lost = *zoneID;
    // The zone's cached entries are taken before it goes: the deletion reaches this device's
    // next sync too, which purges them from the cache, maybe before the deletion answers here.
    PVDCacheList entries;
    for (const auto& e : PVDStoredRecordCache(*database))
        if (e->recordZoneName() == lost.zoneName()) entries.push_back(e);
    deleteRecordZone(
        database, lost, nullptr, [database, lost, entries, done](bool, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Error deleting recordZone, %@", error);
                return done();
            }
            os_log(PVDLogFacility(), "[%@] Successfully deleted recordZone(%@)",
                   scopeText(*database), lost.zoneName());
            if (entries.empty()) {
                os_log(PVDLogFacility(), "No cached Info associated with Zone %@", lost.zoneName());
                return done();
            }
            // The new zone gets a random name instead of the old one, so the purge below, which
            // matches by zone name, cannot hit the data of the new zone.
            auto fresh = CRRecordZone::initWithZoneName(FKUUID::UUID().UUIDString());
            _saveRecordZone(
                database, fresh, std::string(), nullptr,
                [database, lost, entries, done](CRRecordZonePtr saved, FKErrorPtr error) {
                    bool populating = false;
                    if (saved && !error) {
                        os_log(PVDLogFacility(), "Successfully saved new zone %@",
                               saved->zoneID().zoneName());
                        populating = true;
                    } else {
                        os_log_error(PVDLogFacility(),
                                     "Error creating new zone after Dugrel key loss, %@", error);
                    }
                    // Runs whether or not the new zone was saved, since the lost zone has already
                    // been deleted on the server. Refilling still works afterwards because entries
                    // is a copy taken before the deletion, not a view of the cache.
                    _purgeDeletedZonesFromDefaults(*database, {lost});
                    if (populating)
                        populateZone(database, saved, entries, done);
                    else
                        done();
                });
        });
}

// For a shared zone only the share record is deleted; no zone is recreated and nothing is
// refilled. The share object is built locally just to derive its record ID from the zone. The true
// argument marks the deletion as one made because of the identity loss.
void recoverSharedZone(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                       std::function<void(FKErrorPtr)> completion) {
    CRShare share(zoneID);
    CRRecordID shareID = share.recordID();
    os_log(PVDLogFacility(), "Attempting to delete shareID %@", shareID);
    deleteRecordWithID(
        database, shareID, true, nullptr, [database, completion](bool, FKErrorPtr error) {
            if (!error)
                os_log(PVDLogFacility(),
                       "[%@] Successfully deleted share after Dugrel Loss detected",
                       scopeText(*database));
            else
                os_log_error(PVDLogFacility(), "[%@] Error deleting Dugrel share, %@",
                             scopeText(*database), error);
            if (completion) completion(error);
        });
}

}  // namespace

std::vector<std::string> PVDZonesUnderRecovery() {
    std::lock_guard<std::mutex> lock(gRecoveryMutex);
    return {gUnderRecovery.begin(), gUnderRecovery.end()};
}

size_t PVDRecoveriesStarted() {
    std::lock_guard<std::mutex> lock(gRecoveryMutex);
    return gRecoveriesStarted;
}

void _handleDugrelLossOnSharedDatabase(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                                       std::function<void(FKErrorPtr)> completion) {
    recoverSharedZone(database, zoneID, std::move(completion));
}

void _handleDugrelLossOnPrivateDatabase(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::string&) {
    // Runs the chain without claiming a key, so PVDZonesUnderRecovery does not list it and
    // PVDRecoveriesStarted does not count it. The handleCRErrorMissingDugrelIdentity overloads are
    // the entry points that drop repeats.
    recoverPrivateZone(database, zoneID, [] {});
}

void _populateRecordZoneWithCachedInfo(const CRDatabasePtr& database, const CRRecordZonePtr& zone,
                                       const PVDCacheList& cachedInfo) {
    populateZone(database, zone, cachedInfo, [] {});
}

void handleCRErrorMissingDugrelIdentity(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::string& homeUserID) {
    if (!zoneID || !database) {
        os_log_error(PVDLogFacility(),
                     "Failed to handle CRError Missing Dugrel Identity - NIL recordZoneID");
        return;
    }
    os_log(PVDLogFacility(), "Dugrel loss detected on Database scope: %@", scopeText(*database));
    os_log(PVDLogFacility(), "Attempting to recover from Dugrel loss for %@ and homeUserID %@",
           zoneID->zoneName(), homeUserID);
    int64_t scope = database->databaseScope();
    // Other scopes have to leave before beginRecovery: no chain would run for them, so nothing
    // would ever release the key.
    if (scope != CRDatabaseScopeShared && scope != CRDatabaseScopePrivate) return;
    std::string key = recoveryKey(*database, *zoneID);
    // From here on the key is held. Each branch below passes it by value into its final callback,
    // which may run long after this function has returned.
    if (!beginRecovery(key)) return;
    if (scope == CRDatabaseScopeShared) {
        recoverSharedZone(database, *zoneID, [key](FKErrorPtr error) {
            os_log(PVDLogFacility(), "Did handle Dugrel loss on SharedDatabase %@", error);
            endRecovery(key);
        });
        return;
    }
    // The home user ID given by the caller appears only in the log above; the chain takes the user
    // from the cached entries of the zone.
    recoverPrivateZone(database, zoneID, [key] { endRecovery(key); });
    os_log(PVDLogFacility(), "Scheduling PrivateDatabase refresh after %lu sec",
           static_cast<unsigned long>(kIdentityLossRefreshDelay));
    PVDCloudEnvironment::current()->startDataRefresh(PVDDataRefreshReasonCirrakDugrelIdentityLoss,
                                                     kIdentityLossRefreshDelay);
}

void handleCRErrorMissingDugrelIdentity(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::vector<std::string>&) {
    if (!zoneID || !database) {
        os_log_error(PVDLogFacility(),
                     "Failed to handle CRError Missing Dugrel Identity - NIL recordZoneID");
        return;
    }
    int64_t scope = database->databaseScope();
    std::string key = recoveryKey(*database, *zoneID);
    if (scope == CRDatabaseScopeShared) {
        if (!beginRecovery(key)) return;
        recoverSharedZone(database, *zoneID, [key](FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(),
                             "Error deleting share while recovering from Dugrel loss %@", error);
            endRecovery(key);
        });
        return;
    }
    if (scope != CRDatabaseScopePrivate) return;
    // This overload starts a private recovery only if the cache knows the zone and the entry found
    // names a home user. The check comes before beginRecovery, so a refusal leaves no key behind,
    // and it also schedules no refresh. The list of user IDs passed in is not used.
    auto cache = PVDStoredRecordCache(*database);
    auto entry = std::find_if(cache.begin(), cache.end(), [&](const auto& e) {
        return e->recordZoneName() == zoneID->zoneName();
    });
    if (entry == cache.end() || (*entry)->homeUserID().isNil()) {
        os_log_error(PVDLogFacility(), "No cached Info associated with Zone %@",
                     zoneID->zoneName());
        return;
    }
    if (!beginRecovery(key)) return;
    recoverPrivateZone(database, zoneID, [key] { endRecovery(key); });
    PVDCloudEnvironment::current()->startDataRefresh(PVDDataRefreshReasonCirrakDugrelIdentityLoss,
                                                     kIdentityLossRefreshDelay);
}

// Asks for a new invitation token when a share arrives with a participant who needs one, then
// hands the saved share to the home's owner. It applies only to the private database of a user who
// does not own the current home; _handleChangesInChangedRecords calls it for zone-wide share
// records.
void _checkShareStatusIfApplicable(const CRDatabasePtr& database, const CRRecordPtr& record) {
    if (!database || database->databaseScope() != CRDatabaseScopePrivate) return;
    auto home = PVDCloudEnvironment::current()->currentHome();
    if (!home || home->currentUserIsOwner) return;
    // A record that is no CRShare gives null here, the search is skipped and participant stays
    // empty. The early return below thus also guarantees that share is not null where it is used
    // later.
    auto share = std::dynamic_pointer_cast<CRShare>(record);
    CRShareParticipantPtr participant;
    if (share)
        for (const auto& p : share->participants())
            if (p && p->role() != CRShareParticipantRoleOwner &&
                p->invitationTokenStatus() ==
                    CRShareParticipantInvitationTokenStatusNeedsNewToken) {
                participant = p;
                break;
            }
    if (!participant) {
        os_log(PVDLogFacility(), "No eligible participant on the share (NeedsNewToken - NO)");
        return;
    }
    os_log(PVDLogFacility(), "There exists a participant whose invitation token status : %@",
           CRShareParticipantInvitationTokenStatusString(participant->invitationTokenStatus()));
    // The flag is set on a copy, which is then given back to the share through addParticipant
    // before the share is saved.
    auto updated = participant->copy();
    updated->setWantsNewInvitationToken(true);
    share->addParticipant(updated);
    // The owner is contacted only after the save has succeeded. The home is captured by value, so
    // a later change of the current home does not alter who receives the share. If the saved
    // record is not a CRShare, the local object that was sent is used in its place.
    saveRecord(database, share, nullptr,
               [share, home = *home](CRRecordPtr saved, FKErrorPtr error) {
                   if (error || !saved) {
                       os_log_error(PVDLogFacility(), "Error saving modified share, %@", error);
                       return;
                   }
                   auto savedShare = std::dynamic_pointer_cast<CRShare>(saved);
                   PVDCloudEnvironment::current()->shareRecordWithOwner(
                       home, savedShare ? savedShare : share, [](FKErrorPtr establishError) {
                           if (!establishError)
                               os_log(PVDLogFacility(),
                                      "Successfully established share after dugrel loss");
                           else
                               os_log_error(PVDLogFacility(),
                                            "Received error while trying to setup share again "
                                            "after dugrel loss %@",
                                            establishError);
                       });
               });
}
