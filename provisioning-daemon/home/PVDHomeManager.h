// provisad's one point of contact with the home framework: decides when home data is ready,
// answers home, accessory and home-list questions (nothing until then), holds the requests that
// wait for the current home, runs the first-start sequence once the framework has delivered its
// homes, turns home events into refreshes of the service records, accepts cloud-share
// invitations, and keeps the home settings caches of the settings suite current.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domvar/DVHomeManager.h"
#include "fundra/FKUUID.h"
#include "provisa/PVDomvarhubManager.h"
#include "system/Lock.h"
#include "system/Signpost.h"

class PVDHomeManager;

class PVDHomeManagerHomeChangedDelegate {
  public:
    virtual ~PVDHomeManagerHomeChangedDelegate() = default;
    // homeManager:didDomvarSyncComplete: (optional)
    virtual void homeManagerDidDomvarSyncComplete(const std::shared_ptr<PVDHomeManager>& manager,
                                                  const std::shared_ptr<DVHome>& home) {
        (void)manager, (void)home;
    }
};

class PVDHomeManager : public DVHomeManagerDelegatePrivate,
                       public DVHomeDelegatePrivate,
                       public DVUserCloudShareManagerDelegate,
                       public DVAccessoryDelegatePrivate,
                       public DVSettingsDelegate,
                       public PVDomvarhubManagerDelegate,
                       public DVUserDelegatePrivate,
                       public std::enable_shared_from_this<PVDHomeManager> {
  public:
    static std::shared_ptr<PVDHomeManager> sharedManager();
    // A manager of its own, on the endpoint manager given (tests; the process uses
    // sharedManager()).
    static std::shared_ptr<PVDHomeManager> create(std::shared_ptr<PVDomvarhubManager> hub);

    void addDelegate(const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate);
    void removeDelegate(const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate);

    // Lookups, safe from any thread; nothing until home data is ready.
    std::shared_ptr<DVHome> currentHome();
    std::shared_ptr<DVAccessory> currentAccessory();
    std::optional<std::vector<std::shared_ptr<DVHome>>> allHomes();
    std::shared_ptr<DVHome> homeWithIdentifier(const FKUUID& identifier);
    std::shared_ptr<DVHome> getHomeForUserIdentifier(const std::optional<FKUUID>& identifier);
    // awaitCurrentHomeWithCompletion:
    void awaitCurrentHomeWithCompletion(std::function<void(std::shared_ptr<DVHome>)> completion);

    // Cache operations (settings suite).
    std::optional<FKUUID> homeOwnerUniqueIdentifier();
    void updateCachedDataWithUsersInHome(const std::shared_ptr<DVHome>& home);
    bool listeningHistorySetting(const std::optional<FKUUID>& user,
                                 const std::optional<FKUUID>& accessoryID);
    void updatePrimaryUserOnDevice(const std::shared_ptr<DVAccessory>& accessory);

    // Cloud shares.
    void registerToAcceptCloudSharesForContainers(const std::vector<std::string>& containers);

    const std::shared_ptr<DVHomeManager>& homeManager() const { return homeManager_; }
    // Accessories activated as endpoints before they were known.
    std::set<FKUUID> pendingAccessoryIDs() const;

    // ---- home framework callbacks ----
    void homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) override;
    void homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>& manager,
                                    uint64_t status) override;
    void homeManagerDidAddHome(const std::shared_ptr<DVHomeManager>& manager,
                               const std::shared_ptr<DVHome>& home) override;
    void homeManagerDidRemoveHome(const std::shared_ptr<DVHomeManager>& manager,
                                  const std::shared_ptr<DVHome>& home) override;
    void homeManagerDidRemoveHomePermanently(const std::shared_ptr<DVHomeManager>& manager,
                                             const std::shared_ptr<DVHome>& home) override;
    void homeDidEnableMultiUser(const std::shared_ptr<DVHome>& home) override;
    void homeDidAddUser(const std::shared_ptr<DVHome>& home,
                        const std::shared_ptr<DVUser>& user) override;
    void homeDidRemoveUser(const std::shared_ptr<DVHome>& home,
                           const std::shared_ptr<DVUser>& user) override;
    void homeDidAddAccessory(const std::shared_ptr<DVHome>& home,
                             const std::shared_ptr<DVAccessory>& accessory) override;
    void accessoryDidUpdatePreferredMediaUser(
        const std::shared_ptr<DVAccessory>& accessory) override;
    void settingsDidUpdate(const std::shared_ptr<DVSettings>& settings) override;
    void settingsDidUpdateForIdentifier(const std::shared_ptr<DVSettings>& settings,
                                        const FKUUID& identifier,
                                        const std::string& keyPath) override;
    void userDidUpdateUserListeningHistoryUpdateControl(
        const std::shared_ptr<DVUser>& user,
        const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control,
        const std::shared_ptr<DVHome>& home) override;
    void shareManager(const std::shared_ptr<DVUserCloudShareManager>& manager,
                      const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
                      DVShareInvitationCompletionHandler completionHandler) override;
    void domvarhubManagerDidAddEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) override;
    void domvarhubManagerDidRemoveEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) override;

  private:
    PVDHomeManager() = default;
    void start(std::shared_ptr<PVDomvarhubManager> hub);

    bool isDomvarReady();  // readinessLock held
    bool readyForLookup();
    // Before the first start: logs that the event waits for it and answers true.
    bool stillPrewarming(const char* caller);
    void refreshWithReason(int64_t reason, const char* success, const char* failure);
    void _handleDomvarFinishedInitialization();
    void _handleDomvarSyncComplete();
    void _tellDomvarSyncComplete(
        const std::shared_ptr<PVDHomeManagerHomeChangedDelegate>& delegate);
    void _notifyQueuedOfCurrentHome();
    void _addHomeDelegates(const std::shared_ptr<DVHomeManager>& manager);
    std::shared_ptr<DVHome> accessoryHome();

    // Settings caches.
    void _handleUsersChangedInHome(const std::vector<std::shared_ptr<DVUser>>& users);
    void _addUserSettingsDelegate(const std::shared_ptr<DVHome>& home);
    void _updateAllowInHomePreferenceForUser(const FKUUID& user, bool value);
    void _updateAllowExplicitContentPreferenceForUser(const FKUUID& user, bool value);
    void _updateUserBoolean(const char* defaultsKey, const FKUUID& user, bool value,
                            const char* logFormat);
    void _updateAllowInHomePreferenceForAllUsers(const std::shared_ptr<DVHome>& home);
    void _updateAllowExplicitContentPreferenceForAllUsers(const std::shared_ptr<DVHome>& home);
    void _updateSettingsCacheForAllUsers(const std::shared_ptr<DVHome>& home,
                                         const std::string& keyPath, const char* defaultsKey);
    std::optional<FKArray> listeningHistoryList(
        const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control);
    void _updateListeningHistoryPreferenceForUser(
        const std::string& user,
        const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control);
    void _updateListeningHistorySettingPreferenceForAllUsers(const std::shared_ptr<DVHome>& home);
    void _updatePrimaryUserForCaldraAccessory(const std::shared_ptr<DVAccessory>& accessory);
    void _updatePrimaryUserForVeskEndpoints(
        const std::vector<std::shared_ptr<DVAccessory>>& accessories);
    void _updateVeskEndpointSettings();
    void _clearCachedEndpointData(const std::string& accessoryID);
    void _settingsForActivatedEndpoint(const FKUUID& accessoryID,
                                       const std::shared_ptr<DVHome>& home);
    void _addSubscriptionsForPendingEndpoints();

    os_signpost_id_t signpostID_ = 0;
    os_unfair_lock readinessLock_ = OS_UNFAIR_LOCK_INIT;
    os_unfair_lock requestQueueLock_ = OS_UNFAIR_LOCK_INIT;
    bool waitingForHomesToLoad_ = false;
    bool isDomvarInitialized_ = false;
    bool isWaitingToStart_ = true;
    // The first-start sequence has been claimed by one status report (under readinessLock).
    bool firstStartClaimed_ = false;
    std::shared_ptr<DVHomeManager> homeManager_;
    std::mutex delegatesMu_;
    std::vector<std::shared_ptr<PVDHomeManagerHomeChangedDelegate>> delegates_;
    // The delegates have been told that home data is complete (under delegatesMu): one added
    // later is told on its own, or it would wait for the call for ever.
    bool syncCompleted_ = false;
    std::vector<std::function<void(std::shared_ptr<DVHome>)>> queuedAwaitingCurrentHome_;
    std::shared_ptr<PVDomvarhubManager> domvarhubManager_;
    mutable std::mutex pendingMu_;
    std::set<FKUUID> pendingAccessoryIDs_;
    // Every read-modify-write of a settings record holds this, so concurrent updates of one
    // record never lose each other's entries.
    std::recursive_mutex recordsMu_;
};
