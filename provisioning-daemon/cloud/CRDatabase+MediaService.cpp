// Media-service records: adding, the default service, removing, listing, the default lookup,
// property updates, configuration queries, renewed authorisation and account switches.
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "CRDatabase+MediaService.h"
#include "MediaService+provisad.h"
#include "PVDLogFacility.h"
#include "PVDOnceCompletion.h"
#include "PVDPublicDBManager.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "provisa/PVAnalytics.h"
#include "provisa/PVAuthTokenProvider.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

using BoolCompletion = PVDOnceCompletion<bool, FKErrorPtr>;

// Builds an error in PVErrorDomain. An empty message leaves out the user info altogether, so the
// receiver gets only the code; otherwise the text goes under PVUserInfoErrorStringKey.
// switchUserAccountInfo puts its text under FKLocalizedDescriptionKey and therefore builds its own
// error.
FKErrorPtr pvError(int64_t code, const std::string& message = {}) {
    if (message.empty()) return FKError::errorWithDomain(PVErrorDomain, code);
    return FKError::errorWithDomain(PVErrorDomain, code,
                                    {{PVUserInfoErrorStringKey, FKValue(message)}});
}

// A usable access user info names both the home and the home user.
bool hasUserInfo(const PVDAccessUserInfo& userInfo) {
    // An empty text under either key fails the check. Callers run this before they fetch a zone,
    // because both texts are needed to find it.
    return !PVDAccessUserInfoText(userInfo, kCRDatabaseAccessUserInfoHomeIDKey).empty() &&
           !PVDAccessUserInfoText(userInfo, kCRDatabaseAccessUserInfoHomeUserIDKey).empty();
}

// Gives the text as the caller spelled it, without parsing it as a UUID. Code that compares it
// with a UUIDString() therefore depends on the caller using the same spelling.
std::string homeOf(const PVDAccessUserInfo& u) {
    return PVDAccessUserInfoText(u, kCRDatabaseAccessUserInfoHomeIDKey);
}
std::string userOf(const PVDAccessUserInfo& u) {
    return PVDAccessUserInfoText(u, kCRDatabaseAccessUserInfoHomeUserIDKey);
}

// Starts the stopwatch at once, so the measured time covers all the asynchronous work that
// follows. Adding passes type 0 and removing passes type 1. Argument checks come before this call,
// so a rejected request produces no event.
std::shared_ptr<PVServiceEvent> startEvent(int64_t type, const std::string& serviceID) {
    auto event = PVServiceEvent::initWithEventType(type, serviceID);
    event->stopwatch().start();
    return event;
}

// Ends an event from startEvent and sends it. The stopwatch is stopped and the outcome set before
// sending, so the event goes out complete. Each path through adding or removing that started an
// event must come here exactly once.
void finishEvent(const std::shared_ptr<PVServiceEvent>& event, bool succeeded) {
    event->stopwatch().stop();
    event->stopwatch().toggleLock(true);
    event->setDidSucceed(succeeded);
    PVAnalytics::sendServiceEvent(event);
}

// Compares two service IDs without regard to letter case, so "ab-1" equals "AB-1". The length test
// rejects unequal sizes early and also covers a text with a zero byte inside, where strcasecmp
// would stop comparing.
bool sameServiceID(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Reads what the public catalogue manager already holds and starts no sync. The result can be
// null, so code that reads a field from it must check first.
std::shared_ptr<const PVPublicDBInfo> cachedInfo(const std::string& serviceID) {
    return PVDPublicDBManager::shared()->getCachedPublicInfoForServiceID(serviceID);
}

// A copy of the entry's service with its catalogue fields.
std::shared_ptr<MediaService> presented(const PVDDefaultsInfo& entry) {
    // The catalogue fields are filled into a copy, so the service held by the cache entry stays as
    // it was. The entry must have a service; both callers test that before they call.
    auto copy = entry.service()->copy();
    populateMediaService(*copy, cachedInfo(copy->serviceID().UUIDString()), entry.homeID(),
                         entry.homeUserID());
    return copy;
}

// Starts the identity recovery only when the error carries CRErrorMissingDugrelIdentity. Callers
// pass their save error unfiltered, even after a save that worked, and leave the decision to this
// test. They answer their own completion first, so the client does not wait for the recovery.
void recoverOn112(const CRDatabasePtr& database, const FKErrorPtr& error,
                  const CRRecordZoneID& zoneID, const std::string& homeUserID) {
    if (CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity))
        handleCRErrorMissingDugrelIdentity(database, zoneID, homeUserID);
}

// Fetch options for most calls here. They differ from those that addMediaService and
// removeMediaServices build only in the second flag.
PVDFetchCRDataOptionsPtr userInitiated() {
    return PVDFetchCRDataOptions::make(false, true);
}

// The queue on which the grouped work of _serviceConfigInfoFor and switchUserAccountInfo
// continues. It is a global concurrent queue, so blocks put on it have no order among themselves
// and shared state needs its own lock.
dispatch_queue_t userInteractiveQueue() {
    return dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0);
}

}  // namespace

// ---- adding ----

void addMediaService(const CRDatabasePtr& database,
                     const std::shared_ptr<const MediaService>& service,
                     const std::vector<PVDSetupTarget>& setupTargets,
                     const std::shared_ptr<PVDTransactionTask>& transaction,
                     std::function<void(bool, FKErrorPtr)> completion) {
    // Saves one account record per setup target, all in parallel, after checking that the
    // catalogue lists the service. The result is all or nothing only as a report: if one of three
    // targets fails the answer is false, yet the two records already saved stay in the cloud.
    BoolCompletion once(std::move(completion), "addMediaService");
    if (!service || !database) return once(false, pvError(PVErrorInvalidArgument));
    std::string serviceID = service->serviceID().UUIDString();
    auto event = startEvent(0, serviceID);
    // The catalogue is synced first so that the check below sees current entries. A sync error is
    // only logged here; whether adding goes on depends on the entries, so a list that arrives
    // together with an error can still be used.
    PVDPublicDBManager::shared()->syncDataWithCirrak([=](std::optional<PVDPublicInfoList> entries,
                                                         FKErrorPtr syncError) {
        if (syncError)
            os_log_error(PVDLogFacility(),
                         "Failed to add service. Error while fetching media services from public "
                         "db: %@",
                         syncError);
        // No list at all counts as not listed, and null entries are passed over. The comparison
        // ignores letter case because the catalogue holds its ID as plain text, while serviceID
        // comes from UUIDString().
        bool listed = entries && std::any_of(entries->begin(), entries->end(), [&](const auto& e) {
                          return e && sameServiceID(e->serviceID(), serviceID);
                      });
        if (!listed) {
            finishEvent(event, false);
            std::string message = "Failed to retrieve publicInfo for service " + serviceID;
            os_log_error(PVDLogFacility(), "Failed to retrieve publicInfo for service %@",
                         serviceID);
            return once(false, pvError(PVErrorCacheUpdateFailed, message));
        }
        // Shared result of the parallel targets, guarded by the mutex because their callbacks may
        // run at the same time. One failure makes success false for good, while lastError holds
        // the latest failure. That error may be null, as when a zone is absent without an error,
        // so the flag decides and not the error.
        struct Run {
            std::mutex mu;
            bool success = true;
            FKErrorPtr lastError;
            void fail(FKErrorPtr e) {
                std::lock_guard<std::mutex> lock(mu);
                success = false;
                lastError = std::move(e);
            }
        };
        auto run = std::make_shared<Run>();
        auto group = dispatch_group_create();
        auto options = PVDFetchCRDataOptions::make(false, false);
        std::string attribution = service->bundleIdentifier();
        for (const auto& [home, user] : setupTargets) {
            // Entered before the asynchronous call starts, so the group cannot look finished too
            // early. Each path below must leave exactly once: a missing leave would keep the
            // completion from ever running, and an extra one would crash. With no targets nothing
            // is entered and the notify block reports success straight away.
            dispatch_group_enter(group);
            std::string homeID = home.UUIDString(), homeUserID = user.UUIDString();
            fetchRecordZoneFor(
                database, homeID, homeUserID, options, attribution,
                [=](CRRecordZonePtr zone, FKErrorPtr error) {
                    if (!zone || error) {
                        run->fail(error);
                        return dispatch_group_leave(group);
                    }
                    // The record is named after the service ID, so a zone can hold one account
                    // record per service. updateProperty, updateAuthRenewalForMediaService,
                    // switchUserAccountInfo and _serviceConfigInfoFor build the same name to find
                    // it again, so a change of naming has to be made in all of them.
                    auto record =
                        createRecordWithName(serviceID, PVServiceAccountRecordType, zone->zoneID());
                    // Without a record only this target fails; the others carry on and their saves
                    // still count.
                    if (!record) {
                        run->fail(pvError(PVErrorInvalidArgument));
                        return dispatch_group_leave(group);
                    }
                    populateCRRecordInfo(*record, service,
                                         PVDMakeAccessUserInfo(homeID, homeUserID),
                                         PVServiceAccountRecordType);
                    modifyCRRecordWithRecordsToSave(
                        database, {record}, {}, false, attribution, options,
                        [=](std::optional<std::vector<CRRecordPtr>> saved,
                            std::optional<std::vector<CRRecordID>>, FKErrorPtr saveError) {
                            // A save counts only when there is no error and at least one record
                            // came back. An empty list without an error is treated as a failure
                            // too.
                            if (!saveError && saved && !saved->empty()) {
                                os_log(PVDLogFacility(),
                                       "%s Successfully saved record for user: %{private}@ home: "
                                       "%{private}@",
                                       "addMediaService", homeUserID, homeID);
                            } else {
                                os_log_error(PVDLogFacility(),
                                             "%s Failed to save record %{private}@",
                                             "addMediaService", saveError);
                                run->fail(saveError);
                            }
                            // Recovery runs in addition to the failure noted above; it does not
                            // retry this save or turn the result into a success.
                            if (CRErrorHasErrorCode(saveError, CRErrorMissingDugrelIdentity)) {
                                os_log_error(PVDLogFacility(),
                                             "Encountered CRError Dugrel Missing identity when "
                                             "trying to add a service");
                                handleCRErrorMissingDugrelIdentity(database, zone->zoneID(),
                                                                   homeUserID);
                            }
                            dispatch_group_leave(group);
                        });
                });
        }
        // Runs once every target has left the group. It closes the event, starts the cache refresh
        // after a full success and then answers, so the client does not wait for the refresh.
        dispatch_group_notify(
            group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [=] {
                bool success;
                FKErrorPtr lastError;
                {
                    std::lock_guard<std::mutex> lock(run->mu);
                    success = run->success;
                    lastError = run->lastError;
                }
                finishEvent(event, success);
                if (success) {
                    // A refresh error is only logged. The records are already saved by then, so it
                    // does not change the answer given to the client.
                    refreshDatabase(database, nullptr, [transaction](FKErrorPtr e) {
                        if (e)
                            os_log_error(PVDLogFacility(),
                                         "Failed to sync cache after adding new "
                                         "service:, %@",
                                         e);
                        if (transaction) transaction->releaseTransaction();
                    });
                }
                once(success, lastError);
            });
    });
}

// ---- the default service ----

void _updateDefaultService(const CRDatabasePtr& database, const CRRecordID& defaultRecordID,
                           const std::string& serviceID, const PVDAccessUserInfo& userInfo,
                           std::function<void(bool, FKErrorPtr)> completion) {
    // Points the default record at a service, creating the record when there is none. It checks
    // none of its arguments: updateDefaultMediaService and removeMediaService have already
    // validated the user info and the database, and a new caller must do the same.
    BoolCompletion once(std::move(completion), "_updateDefaultService");
    std::string homeUserID = userOf(userInfo);
    database->fetchRecordWithID(defaultRecordID, [=](CRRecordPtr fetched, FKErrorPtr error) {
        // CRErrorUnknownItem means that the user has no default record yet, which is the normal
        // first-time case and leads to a new record below. Any other error ends the update, since
        // writing without knowing the stored state could replace a record that does exist.
        if (error && !CRErrorHasErrorCode(error, CRErrorUnknownItem)) {
            os_log_error(PVDLogFacility(), "Failed to fetch record with ID %@, %@", defaultRecordID,
                         error);
            once(false, error);
            recoverOn112(database, error, defaultRecordID.zoneID(), homeUserID);
            return;
        }
        // The changes go into a copy, not into the fetched object. The result stays null both for
        // an unknown item and for a reply with neither record nor error, and both cases then
        // create a new record.
        CRRecordPtr record = fetched && !error ? fetched->copy() : nullptr;
        if (!record) {
            // Only a new record needs the home user written, because one that was fetched already
            // has its fields. Code that looks up the default compares the home user, so the field
            // must be set before the first save.
            record = CRRecord::initWithRecordType(PVDefaultServiceRecordType, defaultRecordID);
            setRecordFieldForKey(*record, PVHomeParticipantHomeUserIdentifier, FKValue(homeUserID));
        }
        setRecordFieldForKey(*record, MediaServiceIdentifier, FKValue(serviceID));
        database->saveRecord(record, [=](CRRecordPtr saved, FKErrorPtr saveError) {
            if (!saved || saveError)
                os_log_error(PVDLogFacility(), "Failed to update default service record");
            else
                os_log(PVDLogFacility(), "Successfully updated default service %@",
                       defaultRecordID);
            // The flag says whether a record came back, and the save error is passed along
            // unchanged. A caller should look at both, as removeMediaService does.
            once(saved != nullptr, saveError);
            recoverOn112(database, saveError, defaultRecordID.zoneID(), homeUserID);
        });
    });
}

// Finds the zone of the home and user, then hands over to _updateDefaultService. The default
// record has the fixed name PVDefaultServiceRecordName, so each zone has one and a second call
// overwrites the earlier choice instead of adding another.
void updateDefaultMediaService(const CRDatabasePtr& database,
                               const std::shared_ptr<const MediaService>& service,
                               const PVDAccessUserInfo& userInfo,
                               std::function<void(bool, FKErrorPtr)> completion) {
    BoolCompletion once(std::move(completion), "updateDefaultMediaService");
    // A missing service or database gives the same message as missing IDs, so the text alone does
    // not tell which argument was absent.
    if (!hasUserInfo(userInfo) || !service || !database) {
        os_log_error(PVDLogFacility(),
                     "Failed to update default service, NIL HomeID and NIL HomeUserID");
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to update default service, NIL HomeID and HomeUserID"));
    }
    std::string serviceID = service->serviceID().UUIDString();
    fetchRecordZoneFor(database, homeOf(userInfo), userOf(userInfo), userInitiated(),
                       [=](CRRecordZonePtr zone, FKErrorPtr error) {
                           // A zone that is absent without an error gives false with a null error.
                           // Clients have to test the flag.
                           if (!zone || error) return once(false, error);
                           _updateDefaultService(
                               database, CRRecordID(PVDefaultServiceRecordName, zone->zoneID()),
                               serviceID, userInfo, once);
                       });
}

// ---- removing ----

void _deleteRecord(const CRDatabasePtr& database, const CRRecordID& recordID,
                   std::function<void(bool, FKErrorPtr)> completion) {
    // Logs the record and passes the completion on as it is. removeMediaService hands in its own
    // finish callback, which closes the event and answers the client.
    os_log(PVDLogFacility(), "%s Attempting to delete record %{private}@", "_deleteRecord",
           recordID);
    deleteRecord(database, recordID, userInitiated(), std::move(completion));
}

// Removes one service of one user. It finds the zone, reads all its records, picks the account
// record and, if the user's default is this same service, moves the default elsewhere before
// deleting. Each step starts only when the one before it has succeeded.
void removeMediaService(const CRDatabasePtr& database,
                        const std::shared_ptr<const MediaService>& service,
                        const PVDAccessUserInfo& userInfo,
                        std::function<void(bool, FKErrorPtr)> completion) {
    BoolCompletion once(std::move(completion), "removeMediaService");
    if (!hasUserInfo(userInfo) || !service || !database) {
        os_log(PVDLogFacility(), "Failed to remove service, NIL HomeID and NIL HomeUserID");
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to remove service, NIL HomeID and HomeUserID"));
    }
    std::string serviceID = service->serviceID().UUIDString();
    auto event = startEvent(1, serviceID);
    auto options = userInitiated();
    std::string homeUserID = userOf(userInfo);
    // Shared exit for failures after the event has started. Returning through once alone would
    // leave the event open and unsent.
    auto fail = [event, once](FKErrorPtr error) {
        finishEvent(event, false);
        once(false, error);
    };
    fetchRecordZoneFor(
        database, homeOf(userInfo), homeUserID, options,
        [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) return fail(error);
            CRRecordZoneID zoneID = zone->zoneID();
            fetchAllRecordsForRecordZoneID(
                database, zoneID, userInfo, options,
                [=](std::optional<PVDCacheList> cache, FKErrorPtr fetchError) {
                    // An empty list is a failure even without an error; the client then gets false
                    // and a null error.
                    if (!cache || cache->empty() || fetchError) return fail(fetchError);
                    // The list can hold records of other types, users and zones, so all four must
                    // match together with the service. The home user is compared as text, so the
                    // caller's ID must be spelled exactly as UUIDString() gives it, letter case
                    // included.
                    auto entry = std::find_if(cache->begin(), cache->end(), [&](const auto& e) {
                        return e->recordType() == PVServiceAccountRecordType && e->service() &&
                               e->service()->serviceID() == service->serviceID() &&
                               e->homeUserID().UUIDString() == homeUserID &&
                               e->recordZoneName() == zoneID.zoneName();
                    });
                    if (entry == cache->end()) {
                        os_log_error(PVDLogFacility(), "Failed to remove service, no record found");
                        return fail(pvError(PVErrorNotAvailable,
                                            "Failed to remove service, no record found"));
                    }
                    // The record name comes from the entry that was found, not from the service
                    // ID, so the record deleted is the very one that matched above.
                    CRRecordID toDelete((*entry)->recordName(), zoneID);
                    // The event counts as a success only with a true flag and no error, while the
                    // client gets both values as they came. With true plus an error, the event is
                    // sent as failed and the client still sees true next to that error.
                    auto finish = [=](bool ok, FKErrorPtr deleteError) {
                        bool succeeded = ok && !deleteError;
                        finishEvent(event, succeeded);
                        if (succeeded)
                            os_log(PVDLogFacility(), "Successfully removed service");
                        else
                            os_log_error(PVDLogFacility(), "Failed to delete record %{private}@",
                                         toDelete);
                        once(ok, deleteError);
                    };
                    auto def = std::find_if(cache->begin(), cache->end(), [&](const auto& e) {
                        return e->recordType() == PVDefaultServiceRecordType &&
                               e->homeUserID().UUIDString() == homeUserID;
                    });
                    // The record is deleted straight away when the user has no default, when the
                    // default names no service, or when it names a different one. Only a default
                    // that points at the service being removed takes the longer way below.
                    if (def == cache->end() || !(*def)->service() ||
                        (*def)->service()->serviceID() != service->serviceID())
                        return _deleteRecord(database, toDelete, finish);
                    os_log(
                        PVDLogFacility(),
                        "Default service is being removed, moving the default to the first-party "
                        "music service");
                    // The catalogue's spelling of the ID is preferred. If the cache has no entry
                    // for the music service, the built-in identifier is used, so the switch does
                    // not depend on an earlier sync.
                    auto music = cachedInfo(kKorvaneMusicServiceIdentifier);
                    std::string musicID =
                        music ? music->serviceID() : kKorvaneMusicServiceIdentifier;
                    os_log(PVDLogFacility(), "%s Updating Default service to %@",
                           "removeMediaService", musicID);
                    // The default is moved before the delete, so a failure here leaves the service
                    // in place and the default still points at an existing record. If the delete
                    // fails afterwards, the default stays on the new service; it is not moved
                    // back.
                    _updateDefaultService(
                        database, CRRecordID(PVDefaultServiceRecordName, zoneID), musicID, userInfo,
                        [=](bool updated, FKErrorPtr updateError) {
                            if (!updated || updateError) {
                                os_log(PVDLogFacility(),
                                       "Failed to update default service, not removing service "
                                       "(%{private}@)",
                                       serviceID);
                                return fail(updateError);
                            }
                            _deleteRecord(database, toDelete, finish);
                        });
                });
        });
}

// Deletes several services by building their record IDs directly, without reading the zone's
// records first. Unlike removeMediaService it sends no analytics event and leaves the default
// record as it is.
void removeMediaServices(const CRDatabasePtr& database,
                         const std::optional<std::vector<std::string>>& serviceIDs,
                         const PVDAccessUserInfo& userInfo,
                         std::function<void(bool, FKErrorPtr)> completion) {
    BoolCompletion once(std::move(completion), "removeMediaServices");
    // Checked before the user info, so a request that lacks both gets the message about the
    // service IDs. An absent list and an empty one are treated alike.
    if (!serviceIDs || serviceIDs->empty())
        return once(false, pvError(PVErrorInvalidArgument, "ServiceIDs specified is nil"));
    if (!hasUserInfo(userInfo) || !database) {
        os_log_error(PVDLogFacility(), "Failed to remove services, NIL identifiers passed");
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to remove services, NIL identifiers passed"));
    }
    auto ids = *serviceIDs;
    auto options = PVDFetchCRDataOptions::make(false, false);
    fetchRecordZoneFor(
        database, homeOf(userInfo), userOf(userInfo), options,
        [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) {
                os_log_error(PVDLogFacility(),
                             "%s Fetched recordZone %{private}@, error %{private}@",
                             "removeMediaServices", zone, error);
                return once(false, error);
            }
            std::vector<CRRecordID> toDelete;
            for (const auto& id : ids) {
                // Account records are named with the text from UUIDString(), so an ID that parses
                // is respelled that way and matches whatever case it came in. One that does not
                // parse is used as given. Repeated IDs are not filtered out.
                auto uuid = FKUUID::initWithUUIDString(id);
                toDelete.emplace_back(uuid ? uuid->UUIDString() : id, zone->zoneID());
            }
            // The log shows the IDs as the client sent them, before the respelling above.
            os_log(PVDLogFacility(), "Attempting to remove services %@", FKValue([&] {
                       FKArray a;
                       for (const auto& id : ids) a.emplace_back(id);
                       return a;
                   }()));
            // All deletions go out in one request, with no records to save and an empty
            // attribution.
            modifyCRRecordWithRecordsToSave(
                database, {}, toDelete, false, std::string(), options,
                [once](std::optional<std::vector<CRRecordPtr>>,
                       std::optional<std::vector<CRRecordID>> deleted, FKErrorPtr modifyError) {
                    os_log(PVDLogFacility(), "Removed services %@",
                           deleted ? std::to_string(deleted->size()) : std::string("(null)"));
                    // True means that a list of deleted records came back, whatever its length; it
                    // does not say that each requested ID was in it. The error is passed alongside
                    // and should be read too.
                    once(deleted.has_value(), modifyError);
                });
        });
}

// ---- listing and the default lookup ----

void getAvailableServices(
    const CRDatabasePtr& database, const PVDAccessUserInfo& userInfo,
    std::function<void(std::optional<PVDServiceList>, FKErrorPtr)> completion) {
    // Lists the services of one user in one home by filtering all cached records of the zone. The
    // client gets either a list with at least one service and no error, or no list at all.
    PVDOnceCompletion<std::optional<PVDServiceList>, FKErrorPtr> once(std::move(completion),
                                                                      "getAvailableServices");
    if (!hasUserInfo(userInfo) || !database) {
        os_log_error(PVDLogFacility(), "Failed to fetch services, NIL HomeID and NIL HomeUserID");
        return once(std::nullopt,
                    pvError(PVErrorInvalidArgument,
                            "Failed to fetch available services, NIL HomeID and HomeUserID"));
    }
    auto options = userInitiated();
    std::string homeID = homeOf(userInfo), homeUserID = userOf(userInfo);
    fetchRecordZoneFor(
        database, homeID, homeUserID, options, [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) return once(std::nullopt, error);
            std::string zoneName = zone->zoneID().zoneName();
            fetchAllRecordsForRecordZoneID(
                database, zone->zoneID(), userInfo, options,
                [=](std::optional<PVDCacheList> cache, FKErrorPtr fetchError) {
                    // A zone without records gives no list and passes on the fetch error, which
                    // may be null. That differs from a zone whose records yield no service, which
                    // ends in PVErrorNotAvailable below.
                    if (!cache || cache->empty() || fetchError)
                        return once(std::nullopt, fetchError);
                    PVDServiceList services;
                    for (const auto& e : *cache) {
                        // Default records carry a service as well, so without this test the
                        // default would appear twice. With accounts A and B and a default pointing
                        // at A, the list has two services and not three.
                        if (e->recordZoneName() != zoneName || !e->service() ||
                            e->recordType() == PVDefaultServiceRecordType ||
                            e->recordType() == PVPlaceholderRecordType)
                            continue;
                        // Both IDs are compared as exact text, so a different letter case in the
                        // user info would filter out every entry.
                        if (e->homeID().UUIDString() != homeID ||
                            e->homeUserID().UUIDString() != homeUserID)
                            continue;
                        services.push_back(presented(*e));
                    }
                    if (!services.empty()) return once(services, nullptr);
                    os_log_error(PVDLogFacility(),
                                 "Fetched records but couldn't create valid service objects");
                    once(std::nullopt,
                         pvError(PVErrorNotAvailable,
                                 "Fetched records but couldn't create valid service objects"));
                });
        });
}

// Finds the default in two steps. The default record only tells which service is meant; the
// account record of that service, for the same user and zone, supplies the object that is
// returned.
void getDefaultMediaService(
    const CRDatabasePtr& database, const PVDAccessUserInfo& userInfo,
    std::function<void(std::shared_ptr<MediaService>, FKErrorPtr)> completion) {
    PVDOnceCompletion<std::shared_ptr<MediaService>, FKErrorPtr> once(std::move(completion),
                                                                      "getDefaultMediaService");
    if (!hasUserInfo(userInfo) || !database) {
        os_log_error(PVDLogFacility(),
                     "Failed to fetch default media service, NIL HomeID and NIL HomeUserID");
        return once(nullptr,
                    pvError(PVErrorInvalidArgument,
                            "Failed to fetch default media service, NIL HomeID and HomeUserID"));
    }
    // The home ID is respelled through FKUUID when it parses and used as given when it does not.
    // The home user ID stays as passed and is compared as text below.
    auto home = FKUUID::initWithUUIDString(homeOf(userInfo));
    std::string homeID = home ? home->UUIDString() : homeOf(userInfo);
    std::string homeUserID = userOf(userInfo);
    auto options = userInitiated();
    fetchRecordZoneFor(
        database, homeID, homeUserID, options, [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) return once(nullptr, error);
            std::string zoneName = zone->zoneID().zoneName();
            fetchAllRecordsForRecordZoneID(
                database, zone->zoneID(), userInfo, options,
                [=](std::optional<PVDCacheList> cache, FKErrorPtr fetchError) {
                    // A missing list becomes an empty one, so it runs through the same search and
                    // ends in the same PVErrorNotAvailable as a user who has no default.
                    PVDCacheList entries = cache.value_or(PVDCacheList{});
                    auto def = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
                        return e->recordType() == PVDefaultServiceRecordType &&
                               e->homeUserID().UUIDString() == homeUserID &&
                               e->recordZoneName() == zoneName;
                    });
                    std::shared_ptr<const PVDDefaultsInfo> match;
                    if (def != entries.end() && (*def)->service()) {
                        os_log(
                            PVDLogFacility(),
                            "Found default service record in cached info, serviceID: %{private}@",
                            (*def)->service()->serviceID());
                        // The default's own service is used only as a key. If it points at C while
                        // the user has account records for A and B alone, nothing matches and the
                        // answer is PVErrorNotAvailable.
                        auto found =
                            std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
                                return e->recordType() == PVServiceAccountRecordType &&
                                       e->service() &&
                                       e->service()->serviceID() ==
                                           (*def)->service()->serviceID() &&
                                       e->homeUserID() == (*def)->homeUserID() &&
                                       e->recordZoneName() == (*def)->recordZoneName();
                            });
                        if (found != entries.end()) match = *found;
                    }
                    // The fetch error travels with the service, so a client may receive a usable
                    // service and an error together.
                    if (match) return once(presented(*match), fetchError);
                    os_log_error(PVDLogFacility(), "Failed to find default service for user %@",
                                 homeUserID);
                    once(nullptr, pvError(PVErrorNotAvailable,
                                          "Failed to find default service for user " + homeUserID));
                });
        });
}

// ---- property updates ----

void updateProperty(const CRDatabasePtr& database,
                    const std::shared_ptr<const MediaService>& service,
                    const PVDPropertyInfo& propertyInfo, const PVDAccessUserInfo& userInfo,
                    std::function<void(bool, FKErrorPtr)> completion) {
    // Changes properties of a stored service by reading its record, setting the fields in memory
    // and saving once at the end. Several properties therefore reach the cloud together or not at
    // all.
    BoolCompletion once(std::move(completion), "updateProperty");
    if (!hasUserInfo(userInfo) || !service || !database) {
        os_log_error(PVDLogFacility(), "Failed to updateProperty, NIL HomeID and NIL HomeUserID");
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to updateProperty, NIL HomeID and HomeUserID"));
    }
    std::string homeUserID = userOf(userInfo);
    std::string serviceID = service->serviceID().UUIDString();
    fetchRecordZoneFor(
        database, homeOf(userInfo), homeUserID, userInitiated(),
        [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) return once(false, error);
            CRRecordID recordID(serviceID, zone->zoneID());
            database->fetchRecordWithID(recordID, [=](CRRecordPtr record, FKErrorPtr fetchError) {
                if (!record || fetchError) {
                    os_log_error(PVDLogFacility(), "Failed to fetch record %{private}@",
                                 fetchError);
                    once(false, fetchError);
                    recoverOn112(database, fetchError, recordID.zoneID(), homeUserID);
                    return;
                }
                // An unsupported type only sets this flag and the loop goes on, so the log names
                // each such type in the request. An empty request changes no field, but the record
                // is still saved.
                bool unsupported = false;
                for (const auto& [type, value] : propertyInfo) {
                    if (type == 0) {
                        // Type 0 is the listening history switch. A value that is not a number
                        // counts as false, so it turns the history off instead of failing the
                        // request.
                        bool enabled = value.isNumber() && value.boolValue();
                        os_log(PVDLogFacility(), "Updating Listening history enabled : %d",
                               enabled ? 1 : 0);
                        setRecordFieldForKey(*record, MediaServiceUpdateListeningHistory,
                                             FKValue(enabled));
                    } else {
                        os_log(PVDLogFacility(), "Unsupported propertyType %lu",
                               static_cast<unsigned long>(type));
                        unsupported = true;
                    }
                }
                // A request that names an unsupported type saves none of its properties.
                if (unsupported)
                    return once(
                        false, pvError(PVErrorInvalidArgument, "Unsupported property type passed"));
                database->saveRecord(record, [=](CRRecordPtr saved, FKErrorPtr saveError) {
                    if (saveError)
                        os_log_error(PVDLogFacility(),
                                     "Error saving record in updateProperty %{private}@",
                                     saveError);
                    once(saved != nullptr, saveError);
                    recoverOn112(database, saveError, recordID.zoneID(), homeUserID);
                });
            });
        });
}

// ---- configuration of a service for several users ----

void getServiceConfigurationInfo(
    const CRDatabasePtr& database, const std::optional<std::vector<std::string>>& homeUserIDS,
    const std::string& serviceID,
    std::function<void(std::optional<PVDConfigurationAnswer>, FKErrorPtr)> completion) {
    // Looks for one service across all zones of the database and answers for the requested users.
    // This part lists the zones; _serviceConfigInfoFor then reads the record in each of them.
    PVDOnceCompletion<std::optional<PVDConfigurationAnswer>, FKErrorPtr> once(
        std::move(completion), "getServiceConfigurationInfo");
    if (!homeUserIDS || homeUserIDS->empty() || !database)
        return once(std::nullopt,
                    pvError(PVErrorInvalidArgument,
                            "Failed to fetch service config info, HomeUserIDS cannot be nil"));
    auto users = *homeUserIDS;
    auto operation = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
    operation->setFetchRecordZonesCompletionBlock(
        [=](const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
            // Any error ends the request, even a partial failure in which some zones did arrive.
            // Recovery for a lost identity is started first, but the request does not wait for it
            // and is not repeated.
            if (error) {
                // Both tests are needed: the missing identity is the reason to recover, and only a
                // partial failure lists the items it concerns. The keys of that list can be of
                // several kinds, so those that are not zone IDs are skipped.
                if (CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity) &&
                    CRErrorIsCode(error, CRErrorPartialFailure)) {
                    if (auto partial = CRPartialErrorsOf(error)) {
                        os_log(PVDLogFacility(), "Zones with Dugrel Identity Lost %@", partial);
                        for (const auto& [item, itemError] : partial->items)
                            if (auto* zoneID = std::get_if<CRRecordZoneID>(&item))
                                handleCRErrorMissingDugrelIdentity(database, *zoneID, users);
                    }
                }
                return once(std::nullopt, error);
            }
            std::vector<CRRecordZonePtr> list;
            // The default zone is left out because the account records live in zones found per
            // home and user. Null zones are dropped as well, since the next step reads each one
            // without a check.
            for (const auto& [id, zone] : zones)
                if (zone && id.zoneName() != CRRecordZoneDefaultName) list.push_back(zone);
            _serviceConfigInfoFor(database, list, users, serviceID, once);
        });
    // The completion block is set before the operation is added, as the operation may start as
    // soon as it is queued.
    PVDAddOperation(*database, operation, userInitiated());
}

// Fetches the service's record from each zone in parallel and collects the results in a map from
// home user to service. Users without a matching record are simply missing from the map, so the
// client must compare it with its own list.
void _serviceConfigInfoFor(
    const CRDatabasePtr& database, const std::vector<CRRecordZonePtr>& zones,
    const std::vector<std::string>& homeUserIDS, const std::string& serviceID,
    std::function<void(std::optional<PVDConfigurationAnswer>, FKErrorPtr)> completion) {
    // Tested before the completion is wrapped: without anyone to answer, no fetch is started.
    if (!completion) return;
    PVDOnceCompletion<std::optional<PVDConfigurationAnswer>, FKErrorPtr> once(
        std::move(completion), "_serviceConfigInfoFor");
    // The ID must parse, and its UUIDString() form becomes the record name, because that is how
    // addMediaService names the records.
    auto uuid = FKUUID::initWithUUIDString(serviceID);
    if (serviceID.empty() || !uuid) return once(std::nullopt, pvError(PVErrorInvalidArgument));
    std::string recordName = uuid->UUIDString();
    // Read once for all zones, since the catalogue fields depend on the service and not on the
    // user.
    auto info = cachedInfo(recordName);
    struct Run {
        std::mutex mu;
        PVDConfigurationAnswer answer;
        FKErrorPtr lastError;
    };
    auto run = std::make_shared<Run>();
    auto group = dispatch_group_create();
    for (const auto& zone : zones) {
        os_log(PVDLogFacility(), "Fetching records for recordID: %@", zone->zoneID());
        dispatch_group_enter(group);
        fetchRecordWithID(
            database, CRRecordID(recordName, zone->zoneID()), nullptr,
            [=](CRRecordPtr record, FKErrorPtr error) {
                if (record && !error) {
                    // A record without a user field gives an empty text, which matches only if the
                    // client asked for an empty ID. Records of users who were not asked for are
                    // logged and left out; they do not count as errors.
                    auto user = recordTextFieldForKey(*record, PVHomeParticipantHomeUserIdentifier)
                                    .value_or("");
                    bool requested = std::find(homeUserIDS.begin(), homeUserIDS.end(), user) !=
                                     homeUserIDS.end();
                    if (!requested) {
                        os_log(PVDLogFacility(), "User did not request info for %@", user);
                    } else {
                        os_log(
                            PVDLogFacility(),
                            "Successfully fetched record for homeUser: %@ matching serviceID: %@",
                            user, recordName);
                        auto home = FKUUID::initWithUUIDString(
                            recordTextFieldForKey(*record, PVHomeParticipantHomeIdentifier)
                                .value_or(""));
                        if (auto service = createMediaServiceObjectFromRecord(*record)) {
                            populateMediaService(*service, info, home,
                                                 FKUUID::initWithUUIDString(user));
                            // The lock covers only the write to the map; the service is built
                            // before it is taken, so parallel callbacks hold each other up very
                            // little. If two zones hold a record for the same user, the callback
                            // that runs later wins.
                            std::lock_guard<std::mutex> lock(run->mu);
                            run->answer[user] = service;
                        }
                    }
                } else {
                    // A failed zone does not stop the others. With three zones of which one fails,
                    // the client can get two services and the error of the third, so an error here
                    // does not mean that the answer is empty.
                    std::lock_guard<std::mutex> lock(run->mu);
                    run->lastError = error;
                }
                dispatch_group_leave(group);
            });
    }
    // Runs when every zone has replied. Without zones it runs straight away and gives an empty map
    // with no error.
    dispatch_group_notify(group, userInteractiveQueue(), [run, once] {
        std::lock_guard<std::mutex> lock(run->mu);
        once(run->answer, run->lastError);
    });
}

// ---- renewed authorisation ----

void updateAuthRenewalForMediaService(const CRDatabasePtr& database,
                                      const std::shared_ptr<const MediaService>& service,
                                      const PVDAccessUserInfo& userInfo,
                                      std::function<void(bool, FKErrorPtr)> completion) {
    // Writes a service's renewed credential and configuration into its existing record. It creates
    // no record: if the zone or the record cannot be fetched, the call ends with false.
    BoolCompletion once(std::move(completion), "updateAuthRenewalForMediaService");
    if (!hasUserInfo(userInfo) || !database)
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to updateAuthRenewalInfo, NIL UserInfo"));
    if (!service)
        return once(false, pvError(PVErrorInvalidArgument,
                                   "Failed to updateAuthRenewalInfo, NIL MediaService"));
    os_log(PVDLogFacility(), "Storing renewed authorisation for service %{private}@",
           service->serviceID());
    auto options = userInitiated();
    fetchRecordZoneFor(
        database, homeOf(userInfo), userOf(userInfo), options,
        [=](CRRecordZonePtr zone, FKErrorPtr error) {
            if (!zone || error) return once(false, error);
            fetchRecordWithID(
                database, CRRecordID(service->serviceID().UUIDString(), zone->zoneID()), options,
                [=](CRRecordPtr record, FKErrorPtr fetchError) {
                    if (!record || fetchError) {
                        os_log_error(PVDLogFacility(), "%s Error fetching record, %@",
                                     "updateAuthRenewalForMediaService", fetchError);
                        return once(false, fetchError);
                    }
                    // The fields are set on a copy, so the fetched object keeps its old values if
                    // the save fails.
                    auto copy = record->copy();
                    // The stored credential is replaced only when the service has one and it can
                    // be archived; otherwise the old one stays. The configuration follows the same
                    // rule, so a service that carries just one of them does not wipe the other.
                    if (service->authCredential())
                        if (auto data = service->authCredential()->archivedData())
                            setRecordFieldForKey(*copy, MediaServiceAuthCredential, FKValue(*data));
                    if (service->authConfiguration())
                        if (auto data = service->authConfiguration()->archivedData())
                            setRecordFieldForKey(*copy, MediaServiceAuthConfiguration,
                                                 FKValue(*data));
                    // Written in every case, unlike the two fields above, so a renewal also
                    // replaces an error state stored earlier.
                    setRecordFieldForKey(*copy, MediaServiceAuthFatalError,
                                         FKValue(service->authFatalError()));
                    saveRecord(
                        database, copy, options, [=](CRRecordPtr saved, FKErrorPtr saveError) {
                            // The caches are refreshed only after a save without an error. The
                            // client is answered without waiting, and a refresh error is just
                            // logged.
                            if (saveError) {
                                os_log_error(PVDLogFacility(), "%s Error saving record, %@",
                                             "updateAuthRenewalForMediaService", saveError);
                            } else {
                                refreshDatabase(database, nullptr, [](FKErrorPtr e) {
                                    if (e)
                                        os_log(PVDLogFacility(),
                                               "Error updating caches after saving authInfo %@", e);
                                    else
                                        os_log(PVDLogFacility(),
                                               "Successfully updated caches after saving authInfo");
                                });
                            }
                            once(saved != nullptr, saveError);
                        });
                });
        });
}

// ---- account switch ----

void switchUserAccountInfo(const CRDatabasePtr& database,
                           const std::shared_ptr<const MediaService>& service,
                           const std::string& homeID, const std::string& homeUserID,
                           std::function<void(FKErrorPtr)> completion) {
    // Moves a stored service to another account in three stages: token fetch and configuration
    // check in parallel, then the lookup of the zone and record, then the save. An error in one
    // stage stops the next, so the cloud record changes only at the very end. The completion has
    // no flag; a null error means success.
    PVDOnceCompletion<FKErrorPtr> once(std::move(completion), "switchUserAccountInfo");
    if (!service || homeID.empty() || homeUserID.empty() || !database)
        return once(FKError::errorWithDomain(
            PVErrorDomain, PVErrorInvalidArgument,
            {{FKLocalizedDescriptionKey,
              FKValue("Failed to switch User Account Info, NIL attributes provided")}}));
    // State shared by the callbacks of all stages, guarded by the mutex. kept holds the latest
    // error, withTokens the service to write and record the one to change.
    struct Run {
        std::mutex mu;
        FKErrorPtr kept;
        std::shared_ptr<const MediaService> withTokens;
        CRRecordPtr record;
        void keep(FKErrorPtr e) {
            std::lock_guard<std::mutex> lock(mu);
            kept = std::move(e);
        }
    };
    auto run = std::make_shared<Run>();
    // The service passed in is the fallback when the token fetch returns neither an error nor a
    // new object.
    run->withTokens = service;
    auto checks = dispatch_group_create();
    auto provider = PVAuthTokenProvider::sharedProvider();
    // Each check enters the group before its call starts and leaves once in its callback, so the
    // next stage waits for both.
    dispatch_group_enter(checks);
    provider->fetchAuthTokensForMediaService(
        service, std::nullopt, [=](std::shared_ptr<MediaService> tokens, FKErrorPtr e) {
            if (e) {
                os_log_error(PVDLogFacility(), "Error fetching auth tokens, %@", e);
                run->keep(e);
            } else if (tokens) {
                std::lock_guard<std::mutex> lock(run->mu);
                run->withTokens = tokens;
            }
            dispatch_group_leave(checks);
        });
    dispatch_group_enter(checks);
    provider->validateConfigurationResourceForMediaService(
        service, std::nullopt, [=](bool, FKErrorPtr e) {
            if (e) {
                os_log_error(PVDLogFacility(), "Error validating config info, %@", e);
                run->keep(e);
            }
            dispatch_group_leave(checks);
        });
    // Starts after both checks have ended. If either left an error, the client gets it here and no
    // zone or record is fetched.
    dispatch_group_notify(checks, userInteractiveQueue(), [=] {
        {
            std::lock_guard<std::mutex> lock(run->mu);
            if (run->kept) return once(run->kept);
        }
        auto lookup = dispatch_group_create();
        // One enter covers the two chained fetches. The group is left either when the zone fails
        // or when the record fetch replies, never in both places for one run.
        dispatch_group_enter(lookup);
        fetchRecordZoneFor(
            database, homeID, homeUserID, nullptr, [=](CRRecordZonePtr zone, FKErrorPtr error) {
                if (!zone || error) {
                    os_log_error(PVDLogFacility(), "Error fetching recordZone info %@", error);
                    run->keep(error);
                    return dispatch_group_leave(lookup);
                }
                fetchRecordWithID(
                    database, CRRecordID(service->serviceID().UUIDString(), zone->zoneID()),
                    nullptr, [=](CRRecordPtr record, FKErrorPtr fetchError) {
                        if (!record || fetchError) {
                            os_log_error(PVDLogFacility(), "Error fetching CRRecord info %@",
                                         fetchError);
                            run->keep(fetchError);
                        }
                        {
                            std::lock_guard<std::mutex> lock(run->mu);
                            run->record = record;
                        }
                        dispatch_group_leave(lookup);
                    });
            });
        dispatch_group_notify(lookup, userInteractiveQueue(), [=] {
            CRRecordPtr record;
            std::shared_ptr<const MediaService> source;
            {
                std::lock_guard<std::mutex> lock(run->mu);
                // The order matters. A zone or record can be absent without an error, and then
                // kept is null too. Returning that null would tell the client the switch had
                // worked, so the missing record is tested separately and answered with
                // CRErrorUnknownItem.
                if (run->kept) return once(run->kept);
                if (!run->record) return once(CRMakeError(CRErrorUnknownItem));
                record = run->record;
                source = run->withTokens;
            }
            os_log(PVDLogFacility(), "Successfully fetched old user info, switching account info");
            // The fetched record is refilled from the service with the new tokens and saved again,
            // so it keeps its ID and no second record appears in the zone.
            populateCRRecordInfo(*record, source, PVDMakeAccessUserInfo(homeID, homeUserID),
                                 PVServiceAccountRecordType);
            saveRecord(database, record, nullptr, [=](CRRecordPtr, FKErrorPtr saveError) {
                // The client is answered as soon as the save ends. The cache refresh follows only
                // after a success, and its own error is logged without reaching the client.
                once(saveError);
                if (saveError) return;
                refreshDatabase(database, nullptr, [](FKErrorPtr e) {
                    if (e)
                        os_log_error(PVDLogFacility(),
                                     "Error updating local caches post user account switch, %@", e);
                    else
                        os_log(PVDLogFacility(),
                               "Successfully updated local caches post user account switch");
                });
            });
        });
    });
}
