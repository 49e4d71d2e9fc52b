// The front object of provisad: created once at launch, it creates the daemon's collaborators,
// gives the request server its two delegates, runs start-up in two phases (a start-up job at
// once, a second phase once home data is ready), handles the system-notification event stream
// and applies installed testing profiles to the local catalogue copy and the account.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "PVDAppSelectionAssistant.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDHomeSettingsInterface.h"
#include "PVDMigrator.h"
#include "PVDProfilesManager.h"
#include "provisa/PVAccountsImplementer.h"
#include "provisa/PVServer.h"
#include "system/Dispatch.h"
#include "utilora/UTCoalescer.h"

// Joins the request interface and two delegate roles in one object, so client requests, the
// home-data callback and profile changes meet in the same state. Instances come from
// sharedInstance() or create() and live in a shared_ptr; the private constructor prevents a stack
// or bare instance, which could not be handed out as a weak delegate. PVDProfilesManager compares
// counts and calls one of the two profile callbacks here, while the migrator comes through the
// collaborators.
class PVDManager : public PVAccountsImplementer,
                   public PVDProfilesManagerDelegate,
                   public PVDHomeManagerHomeChangedDelegate,
                   public std::enable_shared_from_this<PVDManager> {
  public:
    // What the front object works with; the process takes the shared ones.
    struct Collaborators {
        // PVDMigrator asks PVDHomeManager::sharedManager() itself, so a different home manager
        // given here does not reach it. Supply a matching makeMigrator when both must change.
        std::shared_ptr<PVDHomeManager> homeManager;
        std::shared_ptr<PVDHomeSettingsInterface> settingsInterface;
        bool serveRequests = true;
        // The bound of the migration wait.
        double migrationWaitSeconds = 30;
        // Empty by default, and calling an empty std::function throws std::bad_function_call, so
        // it has to be tested before use. performMigrationIfNeeded() is virtual, so the function
        // may return a subclass that never touches the accessory.
        std::function<std::shared_ptr<PVDMigrator>()> makeMigrator;
    };

    static std::shared_ptr<PVDManager> sharedInstance();
    static std::shared_ptr<PVDManager> create(Collaborators collaborators);

    // These accessors return references to the members, not copies; a caller that may outlive the
    // manager must copy the pointer.
    const std::shared_ptr<PVServer>& pvServer() const { return pvServer_; }
    const std::shared_ptr<UTCoalescer>& coalescer() const { return coalescer_; }
    const std::shared_ptr<PVDProfilesManager>& profilesManager() const { return profilesManager_; }
    const dispatch_queue_t& startupQueue() const { return startupQueue_; }

    // PVDHomeManagerHomeChangedDelegate: the second phase.
    void homeManagerDidDomvarSyncComplete(const std::shared_ptr<PVDHomeManager>& manager,
                                          const std::shared_ptr<DVHome>& home) override;
    // PVDProfilesManagerDelegate
    void profilesManagerDidAddProfiles(const std::shared_ptr<PVDProfilesManager>& manager,
                                       const std::vector<FKDictionary>& profiles) override;
    // Reached when the number of matching domains fell, or when none is left although some were
    // installed before. The list holds what remains, not what went: with 3 before and 2 now it has
    // 2 entries, and with 0 now it is empty.
    void profilesManagerDidUpdateProfiles(const std::shared_ptr<PVDProfilesManager>& manager,
                                          const std::vector<FKDictionary>& profiles) override;

    // One event of the stream "com.korvane.tidingd.matching" (the handler calls it on the main
    // queue).
    void handleNotificationEvent(const relm_object_t& event);
    void _clearCachedIconImage(const std::string& serviceID);

    // PVAccountsImplementer (PVDManager+Requests.cpp)
    void getMediaServiceChoicesForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override;
    void getMediaServiceChoicesForSharedUser(
        std::optional<FKUUID> sharedUserID,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) override;
    // The user ID is a string here but an FKUUID in getMediaServiceChoicesForSharedUser(), so the
    // two cannot be passed the same value unconverted.
    void activeServiceApplicationInformationForSharedUserID(
        std::optional<std::string> sharedUserID,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) override;
    void getSupportedThirdPartyMediaServices(
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) override;
    void getResolvedServiceInfo(
        std::optional<std::string> serviceBundleID, std::optional<std::string> sharedUserID,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> completion)
        override;
    void getResolvedServiceInfoCompletion(
        std::optional<std::string> intent,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> completion)
        override;
    // The completion has no error argument, so a null info pointer is the only way to say that
    // there is no result.
    void getPublicInfoForBundleID(
        std::optional<std::string> bundleID,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) override;
    void overrideKorvaneMusicSubscriptionStatus(
        bool enable, std::optional<std::vector<std::string>> homeUserIDS,
        std::function<void(FKErrorPtr)> completion) override;

    // PVAccountsImplementer (PVDManager+ServiceRequests.cpp)
    void getAvailableServices(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) override;
    void getCachedAvailableServices(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) override;
    // The completion gets a bare bool, so a failed lookup cannot be told apart from a plain no.
    void thirdPartyMusicAvailable(std::optional<FKUUID> homeID,
                                  std::function<void(bool)> completion) override;
    void addMediaService(std::shared_ptr<const MediaService> service,
                         std::optional<PVSetupBundleList> setupBundles,
                         std::function<void(bool, FKErrorPtr)> completion) override;
    void removeMediaService(std::shared_ptr<const MediaService> service,
                            std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                            std::function<void(bool, FKErrorPtr)> completion) override;
    void updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                   std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                                   std::function<void(bool, FKErrorPtr)> completion) override;
    void getDefaultMediaService(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) override;
    void getDefaultMediaServiceForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override;
    void updateProperty(std::shared_ptr<const MediaService> service, std::optional<FKUUID> homeID,
                        std::optional<FKUUID> homeUserID,
                        std::shared_ptr<const PVServiceUpdateOptions> options,
                        std::function<void(bool, FKErrorPtr)> completion) override;
    void getServiceConfigurationInfo(
        std::optional<std::vector<std::string>> homeUserIDs, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override;
    void getCachedServiceInfo(std::optional<std::string> serviceBundleID,
                              std::optional<std::string> homeUserID,
                              std::optional<std::string> endpointID,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  completion) override;
    void requestAuthRenewalForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> homeUserID,
        std::optional<std::string> parentNetworkActivity,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) override;
    void switchUserAccountInfo(std::shared_ptr<const MediaService> service,
                               std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                               std::function<void(FKErrorPtr)> completion) override;
    void setVersion(uint64_t version, std::function<void(FKErrorPtr)> completion) override;

  private:
    // No shared_ptr owns the object while the constructor runs, so shared_from_this() would throw
    // std::bad_weak_ptr here. Work that hands this object to others belongs after construction.
    explicit PVDManager(Collaborators collaborators);
    // Kept apart from the constructor so that it can run once a shared_ptr owns the object;
    // PVDProfilesManager::setDelegate(), for one, takes a weak_ptr.
    void init();
    void _performStartup();
    void _initializeCoalescerObject();
    void _scheduleRefreshTask();
    void _initializeBackgroundActivityTask();
    void _savePublicDBInfoInDefaults();
    void _setupMultiUser();
    void _setupNotifications();
    // The migrator reports through a completion, and the wait for it is bounded by
    // migrationWaitSeconds. With the defaults that is 30 seconds against 10 for the accessory
    // step, so the migrator's own time-out comes first. Keep this off the home framework's
    // callback queue, where the accessory's answer arrives.
    void _performMigrationSynchronously();

    // Declared first, so it is built before the other members and destroyed after them; keep it
    // first if any member is initialised from it.
    Collaborators collaborators_;
    std::shared_ptr<PVServer> pvServer_;
    std::shared_ptr<PVDDefaultsManager> defaultsManager_;
    std::shared_ptr<UTCoalescer> coalescer_;
    dispatch_queue_t startupQueue_;
    // Owned here, while it holds its delegate only through a weak_ptr, so the two do not keep each
    // other alive. When its last reference goes, its destructor takes it off the profile
    // connection's observers.
    std::shared_ptr<PVDProfilesManager> profilesManager_;
    std::shared_ptr<PVDHomeSettingsInterface> settingsInterface_;
    std::shared_ptr<PVDAppSelectionAssistant> assistant_;
};
