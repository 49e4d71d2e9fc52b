/*
 * Turns the home framework's callbacks into a one-time start, then into record refreshes. A homes
 * update and a ready status together open the lookups; the status report that finds both runs the
 * first start, which fills the settings caches, attaches this object as delegate, releases the
 * queued waiters and tells the registered delegates. Until that has run, home additions and
 * removals are dropped, because a refresh follows it. Separate locks guard readiness, waiters,
 * delegates and records. The waiters' or records' lock is taken before the readiness lock, never
 * after it, and waiters and delegates are called with no lock held.
 */
#include "PVDHomeManager.h"

#include <algorithm>

#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDConstants.h"
#include "PVDDataController.h"
#include "PVDDataRefresh.h"
#include "PVDHomeCloudShareCreate.h"
#include "PVDLogFacility.h"
#include "PVDSettingsDefaults.h"
#include "PVDSignpostFacility.h"
#include "fundra/FKProcessShared.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "provisa/DVUser+Provisa.h"
#include "provisa/PVAnalytics.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

const std::shared_ptr<FKUserDefaults>& settings() {
    return PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults();
}

}  // namespace

std::shared_ptr<PVDHomeManager> PVDHomeManager::sharedManager() {
    static FKNoDestroy<std::shared_ptr<PVDHomeManager>> shared(
        create(PVDomvarhubManager::shared()));
    return shared.get();
}

std::shared_ptr<PVDHomeManager> PVDHomeManager::create(std::shared_ptr<PVDomvarhubManager> hub) {
    // start() hands out weak_from_this(), which is empty until a shared_ptr owns the object. So
    // the object is built first and started second, not from its constructor.
    auto m = std::shared_ptr<PVDHomeManager>(new PVDHomeManager);
    m->start(std::move(hub));
    return m;
}

void PVDHomeManager::start(std::shared_ptr<PVDomvarhubManager> hub) {
    auto config = DVMutableHomeManagerConfiguration::initWithOptions(0x8068, 2);
    config->setDiscretionary(true);
    config->setDelegateQueue(FKOperationQueue::create("com.korvane.provisad.homeManager"));
    homeManager_ = DVHomeManager::initWithHomeMangerConfiguration(config);
    homeManager_->setDelegate(weak_from_this());
    domvarhubManager_ = std::move(hub);
    // A null hub is accepted and leaves endpoint handling idle. Registration comes last because
    // the hub's callbacks go through currentHome(), which relies on homeManager_ being set.
    if (domvarhubManager_) domvarhubManager_->registerForDomvarhubMangerDelegate(weak_from_this());
}

void PVDHomeManager::addDelegate(
    const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate) {
    if (!delegate) return;
    bool late = false;
    {
        std::lock_guard<std::mutex> lock(delegatesMu_);
        if (std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end()) return;
        delegates_.push_back(delegate);
        // Read under the lock that covers the insertion. _handleDomvarSyncComplete() sets the flag
        // and copies the list under the same lock, so a new delegate is either in that copy or
        // sees true here, and is told once per registration.
        late = syncCompleted_;
    }
    // Home data may be complete before a delegate registers (the daemon's front object registers
    // after the shared manager has started loading): it is told as the others were.
    if (late) _tellDomvarSyncComplete(delegate);
}

void PVDHomeManager::removeDelegate(
    const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    std::erase(delegates_, delegate);
}

// ---- readiness and lookups ----

bool PVDHomeManager::isDomvarReady() {
    // A homes update must have arrived at least once and the framework's present status must count
    // as ready. The status is asked afresh, so lookups close again if it stops being ready.
    return isDomvarInitialized_ && DVHomeManager::isHomeManagerReady(homeManager_->status());
}

// Gate for the public lookups. The first refusal opens the "LookupHomes" signpost interval, and
// waitingForHomesToLoad_ stays set so that later refusals do not open another;
// homeManagerDidUpdateStatus() ends it with the same ID. The lock taken here is not recursive, so
// no caller may hold it.
bool PVDHomeManager::readyForLookup() {
    std::lock_guard<os_unfair_lock> lock(readinessLock_);
    bool ready = isDomvarReady();
    if (!ready && !waitingForHomesToLoad_) {
        waitingForHomesToLoad_ = true;
        signpostID_ = PVDGenerateSignpostID();
        os_signpost_interval_begin(PVDSignpostFacility(), signpostID_, "LookupHomes");
    }
    return ready;
}

// isWaitingToStart_ turns false only after the first-start sequence has finished, so this answers
// true while that sequence runs too. Callers can drop their event: the first-start refresh is
// requested after the flag falls, hence later than the event.
bool PVDHomeManager::stillPrewarming(const char* caller) {
    {
        std::lock_guard<os_unfair_lock> lock(readinessLock_);
        if (!isWaitingToStart_) return false;
    }
    os_log(PVDLogFacility(),
           "%s DVHomeManager still prewarming. Will refresh once DVHomeManager is fully ready.",
           caller);
    return true;
}

// Null means that home data is not ready, that there is no current accessory, or that it has no
// home. A caller that can wait uses awaitCurrentHomeWithCompletion().
std::shared_ptr<DVHome> PVDHomeManager::currentHome() {
    if (!readyForLookup()) return nullptr;
    auto acc = homeManager_->currentAccessory();
    return acc ? acc->home() : nullptr;
}

std::shared_ptr<DVAccessory> PVDHomeManager::currentAccessory() {
    if (!readyForLookup()) return nullptr;
    return homeManager_->currentAccessory();
}

// nullopt means not ready yet, while an empty vector means ready with no homes. The two lookups
// below fold both into null.
std::optional<std::vector<std::shared_ptr<DVHome>>> PVDHomeManager::allHomes() {
    if (!readyForLookup()) return std::nullopt;
    return homeManager_->homes();
}

std::shared_ptr<DVHome> PVDHomeManager::homeWithIdentifier(const FKUUID& identifier) {
    auto homes = allHomes();
    if (!homes) return nullptr;
    for (const auto& h : *homes)
        if (h->uniqueIdentifier() == identifier) return h;
    return nullptr;
}

std::shared_ptr<DVHome> PVDHomeManager::getHomeForUserIdentifier(
    const std::optional<FKUUID>& identifier) {
    if (!identifier) {
        os_log_error(PVDLogFacility(), "%s NIL userIdentifier passed",
                     "-[PVDHomeManager getHomeForUserIdentifier:]");
        return nullptr;
    }
    auto homes = allHomes();
    if (!homes) return nullptr;
    for (const auto& h : *homes)
        if (h->userIdentifierBelongsInHome(*identifier)) return h;
    return nullptr;
}

// The home of the framework's current accessory, without the readiness check.
std::shared_ptr<DVHome> PVDHomeManager::accessoryHome() {
    auto acc = homeManager_->currentAccessory();
    return acc ? acc->home() : nullptr;
}

void PVDHomeManager::awaitCurrentHomeWithCompletion(
    std::function<void(std::shared_ptr<DVHome>)> completion) {
    if (!completion) return;
    std::shared_ptr<DVHome> home;
    {
        // The lookup and the push are one step under this lock. Were they separate,
        // _notifyQueuedOfCurrentHome() could empty the queue between them and leave this
        // completion behind.
        std::lock_guard<os_unfair_lock> lock(requestQueueLock_);
        home = currentHome();
        if (!home) queuedAwaitingCurrentHome_.push_back(completion);
    }
    // Called after the lock is released, since a completion that calls this method again would
    // take a non-recursive lock twice. With a home at hand it runs on the caller's thread before
    // this returns; a queued one runs later on a global queue.
    if (home) completion(home);
}

void PVDHomeManager::_notifyQueuedOfCurrentHome() {
    std::vector<std::function<void(std::shared_ptr<DVHome>)>> queued;
    {
        std::lock_guard<os_unfair_lock> lock(requestQueueLock_);
        queued.swap(queuedAwaitingCurrentHome_);
    }
    if (queued.empty()) return;
    std::weak_ptr<PVDHomeManager> weak = weak_from_this();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, queued] {
        for (const auto& callback : queued) {
            // The home is looked up again for each callback, as the block runs later. If the
            // manager has been destroyed by then, the callback still runs, with null.
            auto self = weak.lock();
            callback(self ? self->currentHome() : nullptr);
        }
    });
}

// ---- home manager callbacks ----

void PVDHomeManager::homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) {
    bool ready = DVHomeManager::isHomeManagerReady(manager->status());
    os_log(PVDLogFacility(), "%s manager status: %@, managerIsReady: %i",
           "-[PVDHomeManager homeManagerDidUpdateHomes:]",
           DVHomeManagerStatusToString(manager->status()), ready);
    bool waiting;
    {
        std::lock_guard<os_unfair_lock> lock(readinessLock_);
        isDomvarInitialized_ = true;
        waiting = isWaitingToStart_;
    }
    // Before the first start the homes are left alone, as that sequence attaches the delegates
    // itself. Afterwards an update may bring home objects without a delegate, so it is set on all
    // of them again.
    if (ready && !waiting) {
        std::string ids;
        for (const auto& h : manager->homes())
            ids += (ids.empty() ? "" : ", ") + h->uniqueIdentifier().UUIDString();
        os_log(PVDLogFacility(), "Received update on homes: %{private}@", "(" + ids + ")");
        _addHomeDelegates(manager);
    }
}

void PVDHomeManager::homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>& manager,
                                                uint64_t status) {
    bool ready = DVHomeManager::isHomeManagerReady(status);
    os_log(PVDLogFacility(), "%s manager status: %@, managerIsReady: %i",
           "-[PVDHomeManager homeManager:didUpdateStatus:]", DVHomeManagerStatusToString(status),
           ready);
    if (!ready) return;
    // The claim needs delivered homes, a ready status and no earlier claim; a ready report that
    // precedes the first homes update therefore starts nothing. The claim and isWaitingToStart_
    // are separate flags because the claim must hold at once, whereas the waiting flag must stay
    // up until the sequence is done, so that home events keep being dropped.
    bool first;
    {
        std::lock_guard<os_unfair_lock> lock(readinessLock_);
        // Claimed once: two ready reports handled at the same time still start only once.
        first = isWaitingToStart_ && isDomvarInitialized_ && !firstStartClaimed_;
        if (first) {
            firstStartClaimed_ = true;
            size_t count = manager->homes().size();
            os_log(
                PVDLogFacility(),
                "Detected first start up. Finishing initialization steps and refreshing Cirrak.");
            std::string ids;
            for (const auto& h : manager->homes())
                ids += (ids.empty() ? "" : ", ") + h->uniqueIdentifier().UUIDString();
            os_log(PVDLogFacility(), "Homes Loaded: %{private}@", "(" + ids + ")");
            os_signpost_interval_end(
                PVDSignpostFacility(), signpostID_, "LookupHomes",
                "LookupFinishedWithCount=%{signpost.description:attribute,public}lu", count);
        }
    }
    if (!first) return;
    // Runs without readinessLock_, because the lookups inside take it.
    _handleDomvarFinishedInitialization();
    {
        std::lock_guard<os_unfair_lock> lock(readinessLock_);
        isWaitingToStart_ = false;
    }
    // Requested even when the sequence stopped early for want of a suitable accessory or home. The
    // flag is already down, so home events from here on ask for refreshes of their own.
    PVDDataController::sharedInstance()->refreshDataForReason(
        PVDDataRefreshReasonDomvarInitialized, [](bool success, FKErrorPtr error) {
            if (success)
                os_log(PVDLogFacility(), "Successfully refreshed data after Domvar initialization");
            else
                os_log_error(PVDLogFacility(),
                             "Failed to refresh after Domvar initialized, %{private}@", error);
        });
}

void PVDHomeManager::refreshWithReason(int64_t reason, const char* success, const char* failure) {
    // The completion may run after this call has returned, so it owns copies of both texts. The
    // failure text needs one placeholder, for the error; the success text has none.
    std::string ok = success, failed = failure;
    PVDDataController::sharedInstance()->refreshDataForReason(
        static_cast<PVDDataRefreshReason>(reason), [ok, failed](bool done, FKErrorPtr error) {
            if (done)
                os_log(PVDLogFacility(), ok);
            else
                os_log_error(PVDLogFacility(), failed, error);
        });
}

void PVDHomeManager::homeManagerDidAddHome(const std::shared_ptr<DVHomeManager>&,
                                           const std::shared_ptr<DVHome>& home) {
    if (stillPrewarming("-[PVDHomeManager homeManager:didAddHome:]")) return;
    // Lets the new home's own events, such as added users, reach this object. A null home skips
    // this but still causes a refresh.
    if (home) home->setDelegate(weak_from_this());
    refreshWithReason(PVDDataRefreshReasonHomeAdded,
                      "Successfully finished refresh after home was added",
                      "Error refreshing DB after home was added, %{private}@");
}

void PVDHomeManager::homeManagerDidRemoveHome(const std::shared_ptr<DVHomeManager>& manager,
                                              const std::shared_ptr<DVHome>& home) {
    if (stillPrewarming("-[PVDHomeManager homeManager:didRemoveHome:]")) return;
    // A removal that is not permanent is only logged and causes no refresh.
    bool permanently = home && manager->isHomeRemovedPermanently(home->uniqueIdentifier());
    os_log(PVDLogFacility(), "%s isHomeRemovedPermanently: %d",
           "-[PVDHomeManager homeManager:didRemoveHome:]", permanently);
    if (permanently)
        refreshWithReason(PVDDataRefreshReasonHomeRemoved,
                          "Successfully finished refresh after home was removed",
                          "Error refreshing DB after home was removed, %{private}@");
}

void PVDHomeManager::homeManagerDidRemoveHomePermanently(const std::shared_ptr<DVHomeManager>&,
                                                         const std::shared_ptr<DVHome>&) {
    if (stillPrewarming("-[PVDHomeManager homeManager:didRemoveHomePermanently:]")) return;
    refreshWithReason(PVDDataRefreshReasonHomeRemoved,
                      "Successfully finished refresh after home was removed",
                      "Error refreshing DB after home was removed, %{private}@");
}

void PVDHomeManager::homeDidEnableMultiUser(const std::shared_ptr<DVHome>& home) {
    bool enabled = home && home->isMultiUserEnabled();
    os_log(PVDLogFacility(), "Home MUEnablement status changed : %d", enabled);
    if (!enabled) return;
    PVDDataRefresh::initWithReason(PVDDataRefreshReasonMultiUserEnabled)
        ->performRefreshWithCompletion([](bool success, FKErrorPtr error) {
            if (success)
                os_log(PVDLogFacility(),
                       "Successfully finished refresh after MultiUserEnablement status changed");
            else
                os_log_error(
                    PVDLogFacility(),
                    "Error refreshing DB after MultiUserEnablement status changed, %{private}@",
                    error);
        });
}

// ---- first start ----

void PVDHomeManager::_handleDomvarFinishedInitialization() {
    constexpr const char* kName = "-[PVDHomeManager _handleDomvarFinishedInitialization]";
    // On either early exit below the waiters are answered, but the delegates are not told of
    // completion and syncCompleted_ stays false.
    auto acc = currentAccessory();
    if (!acc || !acc->isCaldra()) {
        os_log_error(PVDLogFacility(), "%s CurrentAccessory : %{private}@ isCaldra : %d ", kName,
                     acc, acc && acc->isCaldra());
        // The waiters would otherwise never hear back on such a device: they get no home.
        _notifyQueuedOfCurrentHome();
        return;
    }
    auto home = currentHome();
    if (!home) {
        os_log_error(PVDLogFacility(), "%s Current Accessory Home is Nil", kName);
        _notifyQueuedOfCurrentHome();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(recordsMu_);
        auto owner = home->owner();
        // Owner and home ID are written only when absent, so values stored by an earlier run stay.
        // A home without an owner leaves the owner key for homeOwnerUniqueIdentifier() to fill.
        if (settings()->objectForKey(kAccessoryOwnerUserIDKey).isNone() && owner)
            settings()->setObject(FKValue(owner->uniqueIdentifier().UUIDString()),
                                  kAccessoryOwnerUserIDKey);
        if (settings()->objectForKey(kAccessoryHomeIDKey).isNone())
            settings()->setObject(FKValue(home->uniqueIdentifier().UUIDString()),
                                  kAccessoryHomeIDKey);
    }
    // Delegates go on before the values are read, so that a change in between is reported; in the
    // other order it could be missed. The caches are filled before the waiters and delegates are
    // told, so whoever reads them on being told finds them current.
    acc->setDelegate(weak_from_this());
    _addUserSettingsDelegate(home);
    updatePrimaryUserOnDevice(acc);
    _updateAllowInHomePreferenceForAllUsers(home);
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        _updateAllowExplicitContentPreferenceForAllUsers(home);
        _updateListeningHistorySettingPreferenceForAllUsers(home);
    }
    _updateVeskEndpointSettings();
    _addHomeDelegates(homeManager_);
    _handleUsersChangedInHome(home->allUsers());
    _notifyQueuedOfCurrentHome();
    _handleDomvarSyncComplete();
}

void PVDHomeManager::_handleDomvarSyncComplete() {
    std::vector<std::shared_ptr<PVDHomeManagerHomeChangedDelegate>> delegates;
    {
        std::lock_guard<std::mutex> lock(delegatesMu_);
        syncCompleted_ = true;
        delegates = delegates_;
    }
    for (const auto& d : delegates) _tellDomvarSyncComplete(d);
}

void PVDHomeManager::_tellDomvarSyncComplete(
    const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate) {
    std::weak_ptr<PVDHomeManager> weak = weak_from_this();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [weak, delegate] {
        // The block keeps the delegate alive but not the manager: if the manager is gone, the
        // delegate is not called. The home is looked up at delivery and may be null.
        if (auto self = weak.lock())
            delegate->homeManagerDidDomvarSyncComplete(self, self->currentHome());
    });
}

void PVDHomeManager::_addHomeDelegates(const std::shared_ptr<DVHomeManager>& manager) {
    for (const auto& h : manager->homes()) h->setDelegate(weak_from_this());
}

// ---- cloud shares ----

void PVDHomeManager::registerToAcceptCloudSharesForContainers(
    const std::vector<std::string>& containers) {
    auto share = homeManager_->userCloudShareManager();
    // Set before registering, so that an invitation following the registration finds its receiver.
    share->setDelegate(weak_from_this());
    std::string list;
    for (const auto& c : containers) list += (list.empty() ? "" : ", ") + c;
    list = "(" + list + ")";
    share->registerForContainerIDs(containers, [list](FKErrorPtr error) {
        if (error)
            os_log_error(PVDLogFacility(), "Error registering Cirrak containers %{private}@",
                         error);
        else
            os_log(PVDLogFacility(),
                   "Successfully registered to accept shared for CirrakContainer %{private}@",
                   list);
    });
}

void PVDHomeManager::shareManager(const std::shared_ptr<DVUserCloudShareManager>& manager,
                                  const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
                                  DVShareInvitationCompletionHandler completionHandler) {
    // The invitation's description leaves its share token out.
    os_log(PVDLogFacility(), "%s, Manager:%{private}@ invitation: %{private}@",
           "-[PVDHomeManager shareManager:didReceiveShareInvitation:completionHandler:]",
           std::string("<DVUserCloudShareManager>"), invitation);
    (void)manager;
    PVDHomeCloudShareCreate::acceptInvitation(
        invitation, [completionHandler](bool, std::optional<std::string> token, FKErrorPtr error) {
            // Success needs a token and no error; the flag passed first is not consulted. A token
            // that comes with an error counts as a failure, and a missing token without an error
            // is reported as a failure with a null error.
            if (token && !error) {
                auto info = DVUserCloudShareClientInfo::initWithAccountAuthToken(
                    FKData(token->begin(), token->end()));
                if (completionHandler) completionHandler(true, info, nullptr);
                return;
            }
            os_log_error(PVDLogFacility(), "Failed to accept invitation, %{private}@", error);
            if (completionHandler) completionHandler(false, nullptr, error);
        });
}
