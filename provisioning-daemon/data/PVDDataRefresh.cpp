/*
 * Carries one refresh run through a chain of asynchronous steps, each started from the callback of
 * the one before: account check, optional delay, choice of homes, per-home records, removal of
 * leftover zones, then the private and the shared database. The callbacks hold the run through a
 * captured shared pointer, so a run must be owned by a shared_ptr before it is started. Fatal
 * errors clear the refresh stamp, a run without error writes it, and other failures leave it as it
 * was. The testing functions share one mutex with the lookups they influence.
 */
#include "PVDDataRefresh.h"

#include <algorithm>
#include <mutex>

#include "PVDCloudManager.h"
#include "PVDConstants.h"
#include "PVDDataConstants.h"
#include "PVDDataRefreshTesting.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDLogFacility.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "fundra/FKDate.h"
#include "fundra/FKProcessShared.h"
#include "provisa/PVDeviceInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// Guards both the run hook and the home manager override. It is not recursive, so no code may call
// back into the setters while holding it.
std::mutex& hookMutex() {
    static std::mutex mu;
    return mu;
}

PVDDataRefreshTesting::RunHook& runHook() {
    static PVDDataRefreshTesting::RunHook hook;
    return hook;
}

std::shared_ptr<PVDHomeManager>& homeManagerOverride() {
    static FKNoDestroy<std::shared_ptr<PVDHomeManager>> manager;
    return manager.get();
}

// Returns the override if one is set, otherwise the shared manager. The override is copied under
// the lock, so replacing it later does not pull it away from a run that is using it. It is looked
// up afresh on each call, so one run can see a change between two steps.
std::shared_ptr<PVDHomeManager> homeManager() {
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        if (homeManagerOverride()) return homeManagerOverride();
    }
    return PVDHomeManager::sharedManager();
}

dispatch_queue_t highQueue() {
    return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0);
}

// Builds a list for the log. A size above 1 means something already follows the opening bracket,
// so a comma is due: no homes give "()", two give "(A, B)".
std::string homesDescription(const std::vector<std::shared_ptr<DVHome>>& homes) {
    std::string text = "(";
    for (const auto& h : homes)
        text += (text.size() > 1 ? ", " : "") + h->uniqueIdentifier().UUIDString();
    return text + ")";
}

}  // namespace

// Takes effect at the next lookup, also for runs already started, because a run does not store its
// home manager.
void PVDDataRefreshTesting::setHomeManager(std::shared_ptr<PVDHomeManager> manager) {
    std::lock_guard<std::mutex> lock(hookMutex());
    homeManagerOverride() = std::move(manager);
}

void PVDDataRefreshTesting::setRunHook(RunHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    runHook() = std::move(hook);
}

// The record layer is taken here, once. A run keeps the layer that was current when it was
// created, even if the shared one is replaced before the run starts.
std::shared_ptr<PVDDataRefresh> PVDDataRefresh::initWithReason(PVDDataRefreshReason reason,
                                                               double delay) {
    return std::make_shared<PVDDataRefresh>(reason, delay, PVDRecordLayer::shared());
}

PVDDataRefresh::PVDDataRefresh(PVDDataRefreshReason reason, double delay,
                               std::shared_ptr<PVDRecordLayer> records)
    : reason_(reason), delay_(delay), records_(std::move(records)) {}

// ---- stamps ----

void PVDDataRefresh::clearLastRefreshTSForHomes() {
    os_log_error(PVDLogFacility(), "Received fatal error, clearing values....");
    PVDDefaultsManager::sharedManager()->removeObjectForDefault(klastDataRefresh);
}

void PVDDataRefresh::cacheLastRefreshforHomes(const std::vector<std::shared_ptr<DVHome>>& homes) {
    auto defaults = PVDDefaultsManager::sharedManager();
    // Stored as a plain number of seconds since the reference date, not as a date object, so
    // readers of this key must expect a number.
    defaults->setObject(FKValue(FKDate::date().timeIntervalSinceReferenceDate()), klastDataRefresh);
    FKArray ids;
    for (const auto& h : homes) ids.push_back(FKValue(h->uniqueIdentifier().UUIDString()));
    defaults->setObject(FKValue(std::move(ids)), klastHomeRefreshed);
}

// ---- starting a run ----

void PVDDataRefresh::performRefreshWithCompletion(PVDBoolCompletion completion) {
    {
        // A unique_lock is used because the lock has to be released before the hook is called: a
        // hook that sets or clears hooks would otherwise deadlock on the same mutex. The local
        // copy keeps the hook alive if it is replaced meanwhile.
        std::unique_lock<std::mutex> lock(hookMutex());
        if (auto hook = runHook()) {
            lock.unlock();
            hook(*this, std::move(completion));
            return;
        }
    }
    os_log(PVDLogFacility(), "%s reason: %@ delay: %f",
           "-[PVDDataRefresh performRefreshWithCompletion:]", PVDDataRefreshReasonToString(reason_),
           delay_);
    auto self = shared_from_this();  // the run holds itself until the account check answered
    PVDCloudManager::sharedManager()->isCirrakAccessAvailable(
        [self, completion = std::move(completion)](bool available, FKErrorPtr error) {
            // An error counts as unavailable even when the flag says yes. The error is passed on
            // as it came, so the caller can get false with a null error when the account is merely
            // unavailable.
            if (!available || error) {
                os_log(PVDLogFacility(), "Cirrak is not available...returning...");
                clearLastRefreshTSForHomes();
                if (completion) completion(false, error);
                return;
            }
            // With a delay the caller is answered at once, and true then means only that the run
            // was scheduled. The outcome of the delayed run reaches the log, not this completion.
            // A delay of zero or less runs right away and the completion gets the real result.
            if (self->delay_ > 0) {
                self->refreshDataAfterDelay();
                if (completion) completion(true, nullptr);
                return;
            }
            self->_performDataRefresh(completion);
        });
}

// Schedules the run without checking the account again, since performRefreshWithCompletion has
// done so before calling. The block captures the run and so keeps it alive until the timer fires.
void PVDDataRefresh::refreshDataAfterDelay() {
    os_log(PVDLogFacility(), "Scheduling Refresh task after %f with reason: %@", delay_,
           PVDDataRefreshReasonToString(reason_));
    auto self = shared_from_this();
    // Seconds become whole nanoseconds: a delay of 0.25 gives 250000000. The run then begins on
    // the main queue, so its synchronous first part, up to the per-home step, executes there.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(delay_ * double(NSEC_PER_SEC))),
                   dispatch_get_main_queue(), [self] {
                       const char* name = PVDDataRefreshReasonToString(self->reason_);
                       self->_performDataRefresh([self, name](bool success, FKErrorPtr error) {
                           if (success && !error)
                               os_log(PVDLogFacility(), "Successfully updated data after %@", name);
                           else
                               os_log_error(PVDLogFacility(), "Error refreshing data after %@, %@",
                                            name, error);
                       });
                   });
}

// ---- the run ----

std::vector<std::shared_ptr<DVHome>> PVDDataRefresh::qualifyingHomes(
    const std::vector<std::shared_ptr<DVHome>>& homes) const {
    // A home needs a Caldra accessory or multi-user enabled. On a device that supports multiple
    // users, the device's own accessory must also belong to the home. Say A has a Caldra, B has
    // multi-user enabled and C has neither: a single-user device keeps A and B, while a multi-user
    // device placed in B keeps B alone.
    std::vector<std::shared_ptr<DVHome>> kept;
    bool multipleUsers = PVDeviceInfo::deviceSupportsMultipleUsers();
    auto accessory = multipleUsers ? homeManager()->currentAccessory() : nullptr;
    for (const auto& home : homes) {
        if (!home) continue;
        if (!home->hasAccessoryTypeCaldra() && !home->isMultiUserEnabled()) {
            os_log(PVDLogFacility(),
                   "%{private}@ HomeMUEnabled = NO AND User does not have any Caldras in "
                   "configured.",
                   home->uniqueIdentifier());
            continue;
        }
        // Without a current accessory a multi-user device keeps no home at all, and the run then
        // ends with the "No valid accessories" error.
        if (multipleUsers && !(accessory && accessory->isPartOfHome(home))) continue;
        kept.push_back(home);
    }
    return kept;
}

// Runs the steps in a fixed order: homes, per-home records, leftover zones, databases. The two
// early exits for missing homes answer with error code 3 and leave the stamps untouched, unlike
// the fatal paths further down.
void PVDDataRefresh::_performDataRefresh(PVDBoolCompletion completion) {
    // Captures the completion by reference, which holds only while this function is on the stack.
    // Use it for the synchronous exits below and not inside the callbacks, which capture the
    // completion by value.
    auto fail3 = [&completion](const char* text) {
        if (completion)
            completion(false, FKError::errorWithDomain(
                                  PVErrorDomain, 3, {{PVUserInfoErrorStringKey, FKValue(text)}}));
    };
    auto all = homeManager()->allHomes();
    if (!all || all->empty()) {
        fail3("Failed to perform refresh. No homes available.");
        return;
    }
    os_log(PVDLogFacility(), "Homes user is part of %{private}@", homesDescription(*all));
    auto homes = qualifyingHomes(*all);
    if (homes.empty()) {
        os_log(PVDLogFacility(),
               "Skipping Cirrak refresh. Homes do not contain valid accessories for media setup.");
        fail3("Failed to perform refresh. No valid accessories in home to setup.");
        return;
    }
    os_log(PVDLogFacility(), "Performing update on the following homes: %{private}@",
           homesDescription(homes));
    auto self = shared_from_this();
    // The homes list is copied into the callbacks, so the zone clean-up and the final stamp work
    // on the same homes that were checked here. The error of this step is not passed on; the
    // caller gets code 0 of the Cirrak domain instead.
    _checkZoneAndDefaultRecordInEachHome(homes, [self, homes, completion](bool ok, FKErrorPtr) {
        if (!ok) {
            // The stamps are cleared before the answer, so the caller sees them gone.
            clearLastRefreshTSForHomes();
            if (completion) completion(false, FKError::errorWithDomain(PVCirrakErrorDomain, 0));
            return;
        }
        self->_deleteZombieRecordZonesIfAnyInHomes(
            homes, [self, homes, completion](FKErrorPtr error) {
                // Unknown item means there was nothing left to find or delete, which is the state
                // wanted here, so it is not even logged. Other errors are logged, but only a fatal
                // one ends the run; after the rest the databases are still refreshed.
                if (error && !CRErrorIsCode(error, CRErrorUnknownItem)) {
                    os_log_error(PVDLogFacility(),
                                 "Encountered error when deleting recordZones %{private}@", error);
                    if (isErrorFatal(error)) {
                        os_log(PVDLogFacility(), "%s Fatal error %{private}@",
                               "-[PVDDataRefresh _performDataRefresh:]_block_invoke", error);
                        clearLastRefreshTSForHomes();
                        if (completion) completion(false, error);
                        return;
                    }
                }
                self->_refreshDatabases([self, homes, completion](FKErrorPtr error) {
                    if (error && isErrorFatal(error)) {
                        os_log(PVDLogFacility(), "%s Fatal error %{private}@",
                               "-[PVDDataRefresh _performDataRefresh:]_block_invoke", error);
                        clearLastRefreshTSForHomes();
                        if (completion) completion(false, error);
                        return;
                    }
                    // The stamp is written only here, after every step has answered and the
                    // database refresh came back without an error. It therefore has to stay the
                    // last step, or a run that fails later would look fresh.
                    if (!error) {
                        cacheLastRefreshforHomes(homes);
                        if (completion) completion(true, nullptr);
                        return;
                    }
                    // A non-fatal refresh error fails the run but keeps the earlier stamp, so the
                    // time of the last good refresh survives.
                    if (completion) completion(false, error);
                });
            });
    });
}

// ---- zombie zones ----

void PVDDataRefresh::_deleteZombieRecordZonesIfAnyInHomes(
    const std::vector<std::shared_ptr<DVHome>>& homes, std::function<void(FKErrorPtr)> completion) {
    if (PVDeviceInfo::isDeviceVelmora() || PVDeviceInfo::isDeviceAudioAccessory()) {
        os_log(PVDLogFacility(),
               "** Deletion of recordZones will be handled by the Corvel device **");
        completion(nullptr);
        return;
    }
    // Collected up front because the fetch callback needs them when a zone has lost its identity.
    // A home without a current user adds nothing.
    std::vector<FKUUID> users;
    for (const auto& h : homes)
        if (auto u = h->currentUser()) users.push_back(u->uniqueIdentifier());
    auto self = shared_from_this();
    records_->fetchAllRecordZones([self, homes, users, completion](
                                      std::vector<CRRecordZonePtr> zones, FKErrorPtr error) {
        // An empty list without an error also ends here, and the completion then gets null, which
        // lets the run continue to the databases.
        if (zones.empty() || error) {
            os_log_error(PVDLogFacility(), "Failed to fetch all recordZones, %@", error);
            completion(error);
            // Both conditions are needed: the fetch failed for some items, and at least one of
            // those failures is a lost identity. The zones are then read from the keys of the
            // per-item errors, and keys that are not zone IDs are skipped.
            if (CRErrorIsCode(error, CRErrorPartialFailure) &&
                CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity)) {
                auto partial = CRPartialErrorsOf(error);
                std::vector<CRRecordZoneID> lost;
                std::string shown = "(";
                if (partial)
                    for (const auto& [item, itemError] : partial->items)
                        if (const auto* zoneID = std::get_if<CRRecordZoneID>(&item)) {
                            lost.push_back(*zoneID);
                            shown += (shown.size() > 1 ? ", " : "") + zoneID->description();
                        }
                os_log(PVDLogFacility(), "Zones with DugrelIdentity Lost %@", shown + ")");
                for (const auto& zoneID : lost)
                    self->records_->handleCRErrorMissingDugrelIdentity(zoneID, users);
            }
            return;
        }
        os_log(PVDLogFacility(), "%s User is part of homes %@",
               "-[PVDDataRefresh _deleteZombieRecordZonesIfAnyInHomes:completion:]_block_invoke",
               homesDescription(homes));
        // Shared by the callbacks of all zones, which can answer on different threads, hence the
        // mutex. It lives on the heap because the callbacks outlast this function.
        struct State {
            std::mutex mu;
            FKErrorPtr lastError;
        };
        auto state = std::make_shared<State>();
        auto setLast = [state](FKErrorPtr e) {
            std::lock_guard<std::mutex> lock(state->mu);
            state->lastError = std::move(e);
        };
        // Counts the zones still being worked on. Each path of the fetch callback must leave the
        // group exactly once per enter: a missing leave would keep the completion from ever
        // running, and an extra one crashes. If only the default zone exists, nothing enters and
        // the notify block is queued at once.
        auto group = dispatch_group_create();
        for (const auto& zone : zones) {
            if (!zone || zone->zoneID().zoneName() == CRRecordZoneDefaultName) continue;
            dispatch_group_enter(group);
            CRRecordZoneID zoneID = zone->zoneID();
            // The record with this fixed name says which home a zone belongs to, so one fetch per
            // zone is enough to judge it.
            CRRecordID placeholder(PVPlaceholderRecordName, zoneID);
            self->records_->fetchRecordWithID(
                placeholder,
                [self, homes, zoneID, group, setLast](CRRecordPtr record, FKErrorPtr error) {
                    // The group is left only once the delete has answered, so the final completion
                    // waits for the deletes as well as for the fetches.
                    auto deleteZone = [self, zoneID, group, setLast] {
                        self->_deleteRecordZone(zoneID, [group, setLast](FKErrorPtr e) {
                            setLast(e);
                            dispatch_group_leave(group);
                        });
                    };
                    if (record) {
                        auto field = self->records_->recordFieldForKey(
                            *record, PVHomeParticipantHomeIdentifier);
                        // The home identifier may be stored as a string or as a UUID, and both
                        // forms are read. If neither yields a value the zone matches no home and
                        // is deleted below.
                        std::optional<FKUUID> homeID;
                        if (const auto* text = field.asString())
                            homeID = FKUUID::initWithUUIDString(*text);
                        else if (auto u = field.asUUID())
                            homeID = u;
                        // The comparison is with the list passed in, which in a run holds the
                        // qualifying homes. The zone of a home filtered out earlier therefore
                        // counts as a zombie too.
                        bool alive =
                            homeID && std::any_of(homes.begin(), homes.end(), [&](const auto& h) {
                                return h->uniqueIdentifier() == *homeID;
                            });
                        if (alive) {
                            dispatch_group_leave(group);
                            return;
                        }
                        os_log(PVDLogFacility(), "Detected Zombie recordZone %{private}@",
                               record->recordID().recordName());
                        deleteZone();
                        return;
                    }
                    // A zone without the placeholder record cannot be tied to a home and is
                    // deleted. Other fetch errors say nothing about the zone, so it is kept and
                    // the error is recorded instead.
                    if (CRErrorIsCode(error, CRErrorUnknownItem)) {
                        os_log(PVDLogFacility(),
                               "Possibly a zombie recordZone, deleting %{private}@", zoneID);
                        deleteZone();
                        return;
                    }
                    os_log_error(PVDLogFacility(), "Failed to fetch recordID %{private}@", error);
                    setLast(error);
                    dispatch_group_leave(group);
                });
        }
        dispatch_group_notify(group, highQueue(), [state, completion] {
            FKErrorPtr last;
            {
                std::lock_guard<std::mutex> lock(state->mu);
                last = state->lastError;
            }
            completion(last);
        });
    });
}

void PVDDataRefresh::_deleteRecordZone(const CRRecordZoneID& zoneID,
                                       std::function<void(FKErrorPtr)> completion) {
    // Logs the outcome and passes the error on unchanged; whether it matters is decided by
    // _performDataRefresh.
    records_->deleteRecordZone(zoneID, [zoneID, completion](FKErrorPtr error) {
        if (error)
            os_log_error(PVDLogFacility(),
                         "Failed to Zombie delete record zoneID %{private}@, error %{private}@",
                         zoneID, error);
        else
            os_log(PVDLogFacility(), "Successfully Zombie deleted recordZone %{private}@", zoneID);
        completion(error);
    });
}

// ---- the databases ----

void PVDDataRefresh::_refreshDatabases(std::function<void(FKErrorPtr)> completion) {
    // Refreshes the private database and then the shared one, strictly one after the other. A
    // fatal private error ends the step before the shared refresh starts.
    constexpr const char* kName = "-[PVDDataRefresh _refreshDatabases:]_block_invoke";
    auto self = shared_from_this();
    auto group = dispatch_group_create();
    // Needs no lock: the value is written before the group is left and read only in the notify
    // block, which runs after that.
    auto privateError = std::make_shared<FKErrorPtr>();
    dispatch_group_enter(group);
    records_->refreshDatabase(CRDatabaseScopePrivate, [group, privateError](FKErrorPtr error) {
        *privateError = error;
        dispatch_group_leave(group);
    });
    dispatch_group_notify(group, highQueue(), [self, privateError, completion, kName] {
        FKErrorPtr last = *privateError;
        if (last && isErrorFatal(last)) {
            os_log_error(PVDLogFacility(), "%s Fatal error ... %{private}@", kName, last);
            completion(last);
            return;
        }
        // A second group is used for the shared database, since its work may begin only after the
        // private answer has been judged.
        auto sharedGroup = dispatch_group_create();
        auto sharedError = std::make_shared<FKErrorPtr>();
        dispatch_group_enter(sharedGroup);
        self->records_->refreshDatabase(CRDatabaseScopeShared,
                                        [sharedGroup, sharedError](FKErrorPtr error) {
                                            *sharedError = error;
                                            dispatch_group_leave(sharedGroup);
                                        });
        dispatch_group_notify(sharedGroup, highQueue(), [sharedError, completion, kName] {
            FKErrorPtr error = *sharedError;
            if (error && isErrorFatal(error))
                os_log_error(PVDLogFacility(), "%s Fatal error ... %{private}@", kName, error);
            // The caller receives the shared result, null on success. A fatal error is logged here
            // as well, but clearing the stamps is left to _performDataRefresh.
            completion(error);
        });
    });
}
