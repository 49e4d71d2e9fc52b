// The front of provisad's service-account store: the one place where a refresh of the cloud
// data is asked for with a reason (one refresh at a time), and the media-service operations the
// request interface hands on, forwarded to the private database or answered from the local
// record caches.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDDataRefreshReason.h"
#include "PVDRecordLayer.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "provisa/MediaService.h"
#include "provisa/PVDDefaultsInfo.h"
#include "system/Lock.h"

class PVDCloudManager;
class PVDHomeManager;

using PVDDefaultsInfoList = std::vector<std::shared_ptr<const PVDDefaultsInfo>>;

class PVDDataController : public std::enable_shared_from_this<PVDDataController> {
  public:
    // The one controller of the process, on the shared cloud manager and home manager (each
    // taken on first use).
    static std::shared_ptr<PVDDataController> sharedInstance();
    // initWithCloudDataManager:homeManager: — nothing when either is missing.
    static std::shared_ptr<PVDDataController> initWithCloudDataManager(
        std::shared_ptr<PVDCloudManager> cloudManager, std::shared_ptr<PVDHomeManager> homeManager);

    // refreshDataForReason:completion: — a request while a refresh started here has not
    // answered yet answers (NO, no error) at once.
    void refreshDataForReason(PVDDataRefreshReason reason, PVDBoolCompletion completion);
    void invalidateRefreshTimestamps();

    std::shared_ptr<PVDCloudManager> cloudManager();
    std::shared_ptr<PVDHomeManager> homeManager();
    bool isPerformingRefresh();
    void setIsPerformingRefresh(bool value);

    // ---- media services (forwarded to the private database) ----
    void addMediaService(const std::shared_ptr<const MediaService>& service,
                         const std::vector<std::shared_ptr<const PVSetupBundle>>& bundles,
                         const std::shared_ptr<PVDTransactionTask>& transaction,
                         PVDBoolCompletion completion);
    void getAvailableServices(const FKDictionary& userInfo, PVDServicesCompletion completion);
    void updateDefaultMediaService(const std::shared_ptr<const MediaService>& service,
                                   const FKDictionary& userInfo, PVDBoolCompletion completion);
    void getDefaultMediaService(const FKDictionary& userInfo, PVDServiceCompletion completion);
    void updateProperty(const std::shared_ptr<const MediaService>& service,
                        const std::shared_ptr<const PVServiceUpdateOptions>& propertyInfo,
                        const FKDictionary& userInfo, PVDBoolCompletion completion);
    void removeMediaService(const std::shared_ptr<const MediaService>& service,
                            const FKDictionary& userInfo, PVDBoolCompletion completion);
    void getServiceConfigurationInfo(
        const std::vector<FKUUID>& homeUserIDs, const std::optional<FKUUID>& serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion);
    void switchUserAccountInfo(const std::shared_ptr<const MediaService>& service,
                               const FKUUID& homeID, const FKUUID& homeUserID,
                               std::function<void(FKErrorPtr)> completion);

    // ---- media services with their own logic ----
    void removeMediaServices(const std::optional<std::vector<FKUUID>>& serviceIDs,
                             const std::optional<FKDictionary>& userInfo,
                             PVDBoolCompletion completion);
    // From the record cache of the owner's (private) or a member's (shared) database.
    void getCachedAvailableServices(const std::optional<FKUUID>& homeUserID,
                                    const std::optional<FKUUID>& homeID,
                                    PVDServicesCompletion completion);
    // (service, home user UUID string, error)
    void getCachedServiceInfo(const std::string& serviceBundleID,
                              const std::optional<std::string>& homeUserID,
                              const std::optional<std::string>& endpointID,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  completion);
    bool thirdPartyMusicAvailable(const std::optional<FKUUID>& homeID);
    void getDefaultMediaServiceForAllUsers(
        const std::vector<FKUUID>& homeUserIDs,
        std::function<void(
            std::optional<std::map<std::string, std::shared_ptr<const MediaService>>>, FKErrorPtr)>
            completion);
    void updateAuthRenewalForMediaService(const std::shared_ptr<const MediaService>& service,
                                          const std::optional<FKUUID>& homeUserID,
                                          PVDBoolCompletion completion);

    // ---- internal ----
    // The database (scope) of a home user: private for the home owner, shared otherwise.
    int64_t _databaseForUser(bool isOwner) const;
    void _fetchDefaultServiceForUser(const std::string& homeUserID, const std::string& homeID,
                                     int64_t scope, PVDServiceCompletion completion);
    void _findServicesForUser(
        const FKUUID& homeUserID, const FKUUID& homeID,
        std::function<void(std::optional<PVDDefaultsInfoList>, FKErrorPtr)> completion);
    void _findServiceForServiceBundleID(
        const std::string& bundleID, const std::string& homeUserID,
        std::function<void(std::optional<PVDDefaultsInfoList>,
                           std::shared_ptr<const PVPublicDBInfo>, FKErrorPtr)>
            completion);
    void _servicesForUser(
        const FKUUID& homeUserID, const std::optional<FKUUID>& homeID,
        const std::shared_ptr<const PVPublicDBInfo>& publicInfo, bool currentUser,
        std::function<void(std::optional<PVDDefaultsInfoList>, FKErrorPtr)> completion);

    PVDDataController(std::shared_ptr<PVDCloudManager> cloudManager,
                      std::shared_ptr<PVDHomeManager> homeManager, bool useSharedCollaborators);

  private:
    os_unfair_lock refreshLock_ = OS_UNFAIR_LOCK_INIT;
    bool isPerformingRefresh_ = false;
    os_unfair_lock collaboratorsLock_ = OS_UNFAIR_LOCK_INIT;
    std::shared_ptr<PVDCloudManager> cloudManager_;
    std::shared_ptr<PVDHomeManager> homeManager_;
    bool useSharedCollaborators_;
};
