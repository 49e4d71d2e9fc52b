/*
 * Builds the daemon's manager and starts it in two phases, then reacts to notifications and
 * testing profiles. The first phase, on a private serial queue, makes the profiles manager and the
 * coalescer. The second begins when the home manager reports its sync complete, waits for the
 * first, then refreshes the public catalogue, sets up multi-user and notifications, and migrates.
 * A multi-user status notification triggers the coalescer, whose action has the data controller
 * refresh. Profile callbacks merge testing entries into the cached catalogue or remove services
 * whose profiles are gone.
 */
#include "PVDManager.h"

#include <algorithm>
#include <set>

#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDCloudManager.h"
#include "PVDConstants.h"
#include "PVDDataController.h"
#include "PVDLogFacility.h"
#include "PVDPublicDBManager.h"
#include "PVDPushService.h"
#include "fundra/FKProcessShared.h"
#include "provisa/PVDeviceInfo.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKBackgroundActivityScheduler.h"

namespace {

constexpr const char* kNotificationStream = "com.korvane.tidingd.matching";

// Waits for a semaphore at most `seconds`; true when it was signalled.
bool waitAtMost(const dispatch_semaphore_t& semaphore, double seconds) {
    // dispatch_time counts nanoseconds, so the seconds are scaled first: 2.5 becomes
    // 2,500,000,000. The wait returns zero when signalled and non-zero on a timeout, hence the
    // comparison. The calling thread is blocked meanwhile, so the signal has to come from another
    // thread.
    return dispatch_semaphore_wait(
               semaphore,
               dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * double(NSEC_PER_SEC)))) == 0;
}

// Used for log texts. Dividing by 3600.0 and not 3600 keeps the fraction, so 5400 seconds would
// show as 1.5 hours.
double hoursBetweenRefreshes() {
    return PVPublicDatabaseRefreshIntervalInSecs / 3600.0;
}

// The service IDs (as UUIDs) of the catalogue entries archived under "publicDBData".
std::vector<FKUUID> serviceIDsOf(const FKValue& archived) {
    // A value that is not an array gives an empty list. Entries of another type, or whose service
    // ID does not parse as a UUID, are left out, so the result can be shorter than the archive.
    std::vector<FKUUID> ids;
    if (!archived.asArray()) return ids;
    for (const auto& e : *archived.asArray())
        if (auto info = e.asObject<PVPublicDBInfo>())
            if (auto id = FKUUID::initWithUUIDString(info->serviceID())) ids.push_back(*id);
    return ids;
}

bool contains(const std::vector<FKUUID>& list, const FKUUID& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// The function-local static is initialised once, even when several threads make the first call
// together. create and init run inside that initialisation, so nothing they call directly on the
// same thread may call sharedInstance again. makeMigrator is left unset, and the constructor fills
// it in.
std::shared_ptr<PVDManager> PVDManager::sharedInstance() {
    static FKNoDestroy<std::shared_ptr<PVDManager>> shared([] {
        Collaborators c;
        c.homeManager = PVDHomeManager::sharedManager();
        c.settingsInterface = PVDHomeSettingsInterface::shared();
        return create(std::move(c));
    }());
    return shared.get();
}

// Construction takes two steps because init uses shared_from_this and weak_from_this, which work
// only once a shared_ptr owns the object. In the constructor the first would throw and the second
// would be empty.
std::shared_ptr<PVDManager> PVDManager::create(Collaborators collaborators) {
    auto m = std::shared_ptr<PVDManager>(new PVDManager(std::move(collaborators)));
    m->init();
    return m;
}

// makeMigrator gets a default here, so setVersion and the migration can call it unchecked. The
// home manager gets none and init calls it without a test, so whoever calls create must supply it.
PVDManager::PVDManager(Collaborators collaborators) : collaborators_(std::move(collaborators)) {
    if (!collaborators_.makeMigrator)
        collaborators_.makeMigrator = [] { return std::make_shared<PVDMigrator>(); };
}

void PVDManager::init() {
    os_log(PVDLogFacility(), "%s", "-[PVDManager init]");
    defaultsManager_ = PVDDefaultsManager::sharedManager();
    // A null attribute makes this queue serial. homeManagerDidDomvarSyncComplete depends on that:
    // its empty block can run only after the start-up job queued below has finished.
    startupQueue_ = dispatch_queue_create("com.korvane.provisad.startupQueue", nullptr);
    std::weak_ptr<PVDManager> weak = weak_from_this();
    // Queued before the manager registers as a delegate, so a sync callback finds this job already
    // in the queue and waits for it. The other order could let the second phase start without a
    // profiles manager.
    dispatch_async(startupQueue_, [weak] {
        if (auto self = weak.lock()) self->_performStartup();
    });
    collaborators_.homeManager->addDelegate(shared_from_this());
    settingsInterface_ = collaborators_.settingsInterface;
    assistant_ = std::make_shared<PVDAppSelectionAssistant>();
    if (collaborators_.serveRequests)
        pvServer_ = PVServer::initWithAccountsDelegate(weak_from_this(), settingsInterface_);
}

// ---- start-up job ----

void PVDManager::_performStartup() {
    // Runs on startupQueue_ and not on the thread that called create, so `profilesManager_` and
    // `coalescer_` may still be null when create returns.
    PVDPushService::sharedService();
    profilesManager_ = PVDProfilesManager::create();
    profilesManager_->setDelegate(weak_from_this());
    _initializeCoalescerObject();
}

void PVDManager::_initializeCoalescerObject() {
    coalescer_ = UTCoalescer::create();
    // The action is aimed at the main queue, but the refresh is not done there:
    // _initializeBackgroundActivityTask passes it to a global queue.
    coalescer_->setQueue(dispatch_get_main_queue());
    coalescer_->setMinimumDelay(PVMinDelayInSecForSchedulingCoalescerTask);
    coalescer_->setMaximumDelay(PVMaxDelayInSecsForSchedulingCoalescerTask);
    coalescer_->setInvalidationHandler(
        [] { os_log(PVDLogFacility(), "Connection to UTCoalescer invalidated"); });
    // The manager holds the coalescer, so a strong capture in the coalescer's own handler would
    // form a cycle and keep both alive.
    std::weak_ptr<PVDManager> weak = weak_from_this();
    coalescer_->setActionHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        os_log(PVDLogFacility(), "Setting action handler on UTCoalescer");
        self->_scheduleRefreshTask();
    });
    os_log(PVDLogFacility(), "Initialized UTCoalescer object %{private}@",
           std::string("<UTCoalescer>"));
}

void PVDManager::_scheduleRefreshTask() {
    os_log(PVDLogFacility(), "Scheduling task to refresh data with Cirrak");
    _initializeBackgroundActivityTask();
}

void PVDManager::_initializeBackgroundActivityTask() {
    // Cancels whatever the launcher still holds under the identifier; nothing is scheduled.
    FKBackgroundActivityScheduler::initWithIdentifier(kBackgroundActivityDataRefreshTaskIdentifier)
        ->invalidate();
    // The block captures nothing and goes through the shared data controller, so a refresh that
    // has been queued does not depend on this manager still existing.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [] {
        PVDDataController::sharedInstance()->refreshDataForReason(
            PVDDataRefreshReasonHomeMUStatusChanged, [](bool success, FKErrorPtr error) {
                // Success takes both a true flag and no error; if either condition fails, the
                // refresh is logged as failed.
                if (!success || error)
                    os_log_error(PVDLogFacility(),
                                 "Failed to refresh data after HomeMUStatusChanged, %{private}@",
                                 error);
                else
                    os_log(PVDLogFacility(),
                           "Successfully refreshed data after HomeMUStatusChanged");
            });
    });
}

// ---- second phase ----

void PVDManager::homeManagerDidDomvarSyncComplete(const std::shared_ptr<PVDHomeManager>& manager,
                                                  const std::shared_ptr<DVHome>&) {
    // The start-up job makes the profiles manager: let it finish first.
    dispatch_sync(startupQueue_, [] {});
    // The steps from here run one after another on the callback's thread. The catalogue refresh
    // and the migration each block it for a bounded time, so it can be held for the sum of both
    // limits.
    os_log(PVDLogFacility(), "Refreshing public DB info in cache after startup");
    _savePublicDBInfoInDefaults();
    os_log(PVDLogFacility(), "Syncing any installed developer profiles");
    if (profilesManager_) profilesManager_->syncStatusOfInstalledProfiles();
    os_log(PVDLogFacility(), "Finishing setup for multi-user");
    _setupMultiUser();
    _setupNotifications();
    os_log(PVDLogFacility(), "Starting migration");
    // Stepping down as a delegate keeps a later sync from starting this phase again. It is done
    // before the migration, whose wait could otherwise leave time for another callback.
    if (manager) manager->removeDelegate(shared_from_this());
    _performMigrationSynchronously();
}

void PVDManager::_savePublicDBInfoInDefaults() {
    auto catalogue = PVDPublicDBManager::shared();
    if (!catalogue->shouldUseCirrak()) {
        os_log(PVDLogFacility(),
               "Its been less than %f hours since last Public Database refresh, skipping check",
               hoursBetweenRefreshes());
        return;
    }
    auto done = dispatch_semaphore_create(0);
    // The callback just logs and signals; the list itself is not used here.
    catalogue->syncDataWithCirrak([done](std::optional<PVDPublicInfoList> list, FKErrorPtr error) {
        if (list)
            os_log(PVDLogFacility(), "Successfully saved public DB info");
        else
            os_log_error(PVDLogFacility(), "Error saving public DB info %{private}@", error);
        dispatch_semaphore_signal(done);
    });
    // After a timeout, start-up goes on with what the cache holds.
    if (!waitAtMost(done, double(PVMaxWaitInSecondsForFetchDataFromCirrak)))
        os_log_error(PVDLogFacility(),
                     "We waited for %lu sec for the CRPublicDB to be updated, Unknown error "
                     "occurred, using values in cache",
                     PVMaxWaitInSecondsForFetchDataFromCirrak);
}

// The registration for cloud shares is made on every device, while the two database subscriptions
// are added just where the device can manage multi-user.
void PVDManager::_setupMultiUser() {
    collaborators_.homeManager->registerToAcceptCloudSharesForContainers({PVDCirrakContainerID()});
    if (PVDeviceInfo::deviceCanManageMultiUser()) {
        auto cloudManager = PVDDataController::sharedInstance()->cloudManager();
        cloudManager->addSubscriptionForDatabase(PVDCirrakContainer()->privateCloudDatabase());
        cloudManager->addSubscriptionForDatabase(PVDCirrakContainer()->sharedCloudDatabase());
    }
}

void PVDManager::_setupNotifications() {
    std::weak_ptr<PVDManager> weak = weak_from_this();
    relm_set_event_stream_handler(
        kNotificationStream, dispatch_get_main_queue(), [weak](relm_object_t event) {
            if (auto self = weak.lock()) {
                self->handleNotificationEvent(event);
                return;
            }
            // With the manager gone the event is dropped. That is logged for the multi-user status
            // change alone, the one notification that would have led to a refresh.
            const char* name = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
            if (name && std::string(name) == kHomeMultiUserStatusChangedNotification)
                os_log_error(PVDLogFacility(), "%s nil strongSelf",
                             "-[PVDManager _setupNotifications]_block_invoke");
        });
}

void PVDManager::handleNotificationEvent(const relm_object_t& event) {
    const char* raw = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
    std::optional<std::string> name;
    // The name may be missing from the event, and a std::string must not be built from a null
    // pointer, so the optional is filled after the test. A nameless event is logged and then
    // ignored.
    if (raw) name = raw;
    os_log(PVDLogFacility(), "Received Corvex Notification %{private}@", name);
    if (!name) return;
    if (*name == kHomeMultiUserStatusChangedNotification) {
        // _setupNotifications runs after the start-up job, which makes the coalescer; the test
        // covers an event handed in before that. The trigger reaches _scheduleRefreshTask through
        // the action handler. The other names recognised below are just logged.
        if (coalescer_) coalescer_->trigger();
    } else if (*name == kHomeUserCloudShareChangedNotification) {
        os_log(
            PVDLogFacility(),
            "Previously registered to accept shares, should receive Domvar callback on this one");
    } else if (*name == "com.korvane.domvarhubd.endpointActivated") {
        os_log(PVDLogFacility(), "Received Spawnerd Event: Vesk Endpoint Activated notification");
    } else if (*name == "com.korvane.domvarhubd.endpointDeactivated") {
        os_log(PVDLogFacility(), "Received Spawnerd Event: Vesk Endpoint Deactivated notification");
    }
}

void PVDManager::_performMigrationSynchronously() {
    // The block on the global queue captures the migrator too, so it stays alive until
    // performMigrationIfNeeded has returned, even if this method has stopped waiting by then.
    auto migrator = collaborators_.makeMigrator();
    auto done = dispatch_semaphore_create(0);
    // The second phase may run on the home framework's callback queue, which the migration's
    // accessory answer needs: the migration runs on a global queue while this thread waits.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [migrator, done] {
        migrator->performMigrationIfNeeded([done](FKErrorPtr error) {
            if (error) os_log_error(PVDLogFacility(), "Migration failed with error: %@", error);
            dispatch_semaphore_signal(done);
        });
    });
    // The migration waits for the home framework; a bounded wait keeps start-up going.
    if (!waitAtMost(done, collaborators_.migrationWaitSeconds))
        os_log_error(PVDLogFacility(),
                     "Migration did not finish within %lu seconds, going on without it",
                     static_cast<unsigned long>(collaborators_.migrationWaitSeconds));
}

// ---- testing profiles ----

void PVDManager::profilesManagerDidAddProfiles(const std::shared_ptr<PVDProfilesManager>&,
                                               const std::vector<FKDictionary>& profiles) {
    FKArray shown;
    for (const auto& p : profiles) shown.push_back(FKValue(p));
    os_log(PVDLogFacility(), "%s profile: %@", "-[PVDManager profilesManager:didAddProfiles:]",
           FKValue(shown));
    // The list to merge into comes from a new fetch when a refresh is due, and otherwise from the
    // cached copy.
    auto catalogue = PVDPublicDBManager::shared();
    PVDPublicInfoList list;
    if (catalogue->shouldUseCirrak()) {
        os_log(PVDLogFacility(),
               "%s its been more than %f hours since last update: Pulling from CR",
               "-[PVDManager profilesManager:didAddProfiles:]", hoursBetweenRefreshes());
        auto done = dispatch_semaphore_create(0);
        // The result and its lock are shared with the callback and not kept on the stack, because
        // the callback can still run after the wait has timed out and this method has returned.
        auto fetched = std::make_shared<std::optional<PVDPublicInfoList>>();
        auto mu = std::make_shared<std::mutex>();
        catalogue->syncDataWithCirrak(
            [done, fetched, mu](std::optional<PVDPublicInfoList> result, FKErrorPtr error) {
                if (error) os_log_error(PVDLogFacility(), "Error fetching PublicData %@", error);
                {
                    // The inner block ends before the semaphore is signalled, so the lock is
                    // already free when the waiting thread wakes and takes it.
                    std::lock_guard<std::mutex> lock(*mu);
                    *fetched = std::move(result);
                }
                dispatch_semaphore_signal(done);
            });
        if (!waitAtMost(done, double(PVMaxWaitInSecondsForFetchDataFromCirrak))) {
            os_log_error(PVDLogFacility(),
                         "Error: Semaphore timed out: Failed to fetch updated publicInfo");
        } else {
            std::lock_guard<std::mutex> lock(*mu);
            if (*fetched) list = **fetched;
        }
    } else if (auto cached = catalogue->getCachedPublicInfo()) {
        list = *cached;
    }
    // An empty list, be it from a timed-out fetch, an empty result or a missing cached copy, ends
    // the method here, so testing entries are not stored without a catalogue around them.
    if (list.empty()) {
        os_log_error(PVDLogFacility(), "Error: No cached PublicData present on device");
        return;
    }
    for (const auto& profile : profiles) {
        os_log(PVDLogFacility(), "Attempting to configure system with profileData %@",
               FKValue(profile));
        auto entry = PVDPublicDBManager::createPublicDBInfoObjectFromDictionary(profile);
        // A profile that yields no entry is skipped, and the others are still merged.
        if (!entry) continue;
        // Erasing first makes a profile replace the entry with the same service ID. With A and B
        // in the list, profiles for B and C give A, the new B, C. If two profiles share an ID, the
        // later one stays.
        std::erase_if(list, [&](const auto& e) { return e->serviceID() == entry->serviceID(); });
        list.push_back(entry);
    }
    // The whole merged list is archived, catalogue entries included, not just the entries that
    // came from profiles.
    FKArray archived;
    for (const auto& e : list)
        archived.push_back(FKValue(std::const_pointer_cast<PVPublicDBInfo>(e)));
    os_log(PVDLogFacility(), "Updating PublicDB cachedCopy with Data %@", FKValue(archived));
    // While a testing profile is installed this lands in the developer suite.
    defaultsManager_->setObjectWithCustomClass(FKValue(std::move(archived)),
                                               kPublicDBDataDefaultsKey);
}

void PVDManager::profilesManagerDidUpdateProfiles(const std::shared_ptr<PVDProfilesManager>&,
                                                  const std::vector<FKDictionary>& profiles) {
    constexpr const char* kName = "-[PVDManager profilesManager:didUpdateProfiles:]";
    FKArray shown;
    for (const auto& p : profiles) shown.push_back(FKValue(p));
    os_log(PVDLogFacility(), "%s profile: %@ activeProfilesOnDevice %lu", kName, FKValue(shown),
           static_cast<unsigned long>(profiles.size()));
    if (!defaultsManager_->profilesEverInstalled()) {
        os_log(PVDLogFacility(),
               "Developer profile was not loaded on device, skipping service check");
        return;
    }
    os_log(PVDLogFacility(), "Developer profile loaded on device, checking service sanity");
    auto home = collaborators_.homeManager->currentHome();
    if (!home) {
        os_log_error(PVDLogFacility(), "%s CurrentHome is nil", kName);
        return;
    }
    // Both the home and its current user are needed to name the account in `userInfo`, so the
    // check ends if either is unknown.
    auto user = home->currentUser();
    if (!user) {
        os_log_error(
            PVDLogFacility(),
            "The user and home identifiers is unknown, failed to remove dev profile accounts");
        return;
    }
    // Three ID lists are compared: `R` from the default domain, `D` from the developer domain and
    // `P` from the profiles passed in.
    auto R = serviceIDsOf(defaultsManager_->objectForKeyInDefaultDomain(kPublicDBDataDefaultsKey));
    // Kept as a whole archive and not just as IDs, because the removal callback filters these same
    // entries and writes the remainder back.
    FKValue developerList =
        defaultsManager_->objectForKeyInDeveloperDomain(kPublicDBDataDefaultsKey);
    auto D = serviceIDsOf(developerList);
    std::vector<FKUUID> P;
    for (const auto& p : profiles) {
        auto it = p.find(MediaServiceIdentifier);
        if (it != p.end() && it->second.asString())
            if (auto id = FKUUID::initWithUUIDString(*it->second.asString())) P.push_back(*id);
    }
    // An ID is stale when it is in `D` but in neither `P` nor `R`, and it is listed once however
    // often it occurs. With D = 1, 1, 2, 3, P = 2 and R = 3, the result is 1: 2 still has a
    // profile, and 3 is in the default domain too.
    std::vector<FKUUID> stale;
    for (const auto& id : D)
        if (!contains(P, id) && !contains(R, id) && !contains(stale, id)) stale.push_back(id);
    if (stale.empty()) {
        os_log(PVDLogFacility(), "Everything is up to date, nothing to delete");
        return;
    }
    FKArray staleShown;
    for (const auto& id : stale) staleShown.push_back(FKValue(id.UUIDString()));
    os_log(PVDLogFacility(), "Remove services with IDS: %{private}@", FKValue(staleShown));
    FKDictionary userInfo{
        {kCRDatabaseAccessUserInfoHomeIDKey, FKValue(home->uniqueIdentifier().UUIDString())},
        {kCRDatabaseAccessUserInfoHomeUserIDKey, FKValue(user->uniqueIdentifier().UUIDString())}};
    // Taken from the profiles as passed in, not from `P`, so a profile whose identifier does not
    // parse still counts as left.
    bool anyLeft = !profiles.empty();
    std::weak_ptr<PVDManager> weak = weak_from_this();
    PVDDataController::sharedInstance()->removeMediaServices(
        stale, userInfo,
        [weak, stale, anyLeft, developerList, staleShown](bool success, FKErrorPtr error) {
            // If the manager is gone, the stored developer list stays as it was, whatever the
            // removal did.
            auto self = weak.lock();
            if (!self) return;
            auto clearLine = [] {
                os_log(PVDLogFacility(),
                       "There are no valid MediaService Developer profiles installed on device, "
                       "clearing defaults");
            };
            if (success) {
                os_log(PVDLogFacility(), "Successfully deleted remanent services on account");
                if (anyLeft) {
                    // Filters the archive read before the removal. An entry without a readable ID
                    // cannot be matched against `stale` and is kept. With 1 stale out of 1, 2 and
                    // 3, the entries for 2 and 3 are written back.
                    FKArray kept;
                    if (developerList.asArray())
                        for (const auto& e : *developerList.asArray()) {
                            auto info = e.asObject<PVPublicDBInfo>();
                            auto id =
                                info ? FKUUID::initWithUUIDString(info->serviceID()) : std::nullopt;
                            if (!id || !contains(stale, *id)) kept.push_back(e);
                        }
                    self->defaultsManager_->setObjectWithCustomClass(FKValue(std::move(kept)),
                                                                     kPublicDBDataDefaultsKey);
                } else {
                    // With no profile left there is nothing to filter, so the developer defaults
                    // are cleared as a whole.
                    clearLine();
                    self->defaultsManager_->clearDeveloperDefaults();
                }
                for (const auto& id : stale) self->_clearCachedIconImage(id.UUIDString());
                return;
            }
            // Returning here leaves the developer defaults untouched after an error with code 11,
            // so a later profile update still finds the same IDs in `D` and can ask for their
            // removal again.
            if (error && error->code() == 11) {
                os_log_error(PVDLogFacility(),
                             "Error deleting service %{private}@ from account %{private}@",
                             FKValue(staleShown), error);
                return;
            }
            if (!anyLeft) clearLine();
            self->defaultsManager_->clearDeveloperDefaults();
        });
}

void PVDManager::_clearCachedIconImage(const std::string&) {}
