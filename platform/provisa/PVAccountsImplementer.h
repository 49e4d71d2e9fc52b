// The provisioning requests of the set-up framework that the request server forwards to its
// accounts delegate. Each completion runs at most once. Object arguments and answers travel as
// secure keyed archives of the classes given in PVServerProtocol.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "provisa/MediaService.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/PVServiceResolutionInfo.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"

using PVServiceAppInfoList = std::vector<std::shared_ptr<const PVServiceAppInfo>>;
using PVMediaServiceList = std::vector<std::shared_ptr<const MediaService>>;
using PVSetupBundleList = std::vector<std::shared_ptr<const PVSetupBundle>>;

class PVAccountsImplementer {
  public:
    virtual ~PVAccountsImplementer() = default;

    // getMediaServiceChoicesForAllUsers: — home user UUID string -> array of PVServiceAppInfo.
    virtual void getMediaServiceChoicesForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    // getMediaServiceChoicesForSharedUser:completion:
    virtual void getMediaServiceChoicesForSharedUser(
        std::optional<FKUUID> sharedUserID,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) = 0;
    // activeServiceApplicationInformationForSharedUserID:completionHandler:
    virtual void activeServiceApplicationInformationForSharedUserID(
        std::optional<std::string> sharedUserID,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) = 0;
    // getSupportedThirdPartyMediaServices:
    virtual void getSupportedThirdPartyMediaServices(
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) = 0;
    // getResolvedServiceInfo:sharedUserID:completion:
    virtual void getResolvedServiceInfo(
        std::optional<std::string> serviceBundleID, std::optional<std::string> sharedUserID,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>
            completion) = 0;
    // getResolvedServiceInfo:completion: (its keywords joined, beside the bundle ID form) — the
    // play, add or affinity media intent in the intents framework's JSON form.
    virtual void getResolvedServiceInfoCompletion(
        std::optional<std::string> intent,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>
            completion) = 0;
    // getPublicInfoForBundleID:completion:
    virtual void getPublicInfoForBundleID(
        std::optional<std::string> bundleID,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) = 0;
    // overrideKorvaneMusicSubscriptionStatus:homeUserIDS:completion:
    virtual void overrideKorvaneMusicSubscriptionStatus(
        bool enable, std::optional<std::vector<std::string>> homeUserIDS,
        std::function<void(FKErrorPtr)> completion) = 0;
    // getAvailableServices:userIdentifier:completion: (home ID, home user ID)
    virtual void getAvailableServices(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) = 0;
    // getCachedAvailableServices:userIdentifier:completion: (home ID, home user ID)
    virtual void getCachedAvailableServices(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) = 0;
    // thirdPartyMusicAvailable:completion:
    virtual void thirdPartyMusicAvailable(std::optional<FKUUID> homeID,
                                          std::function<void(bool)> completion) = 0;
    // addMediaService:usingSetupBundles:completion:
    virtual void addMediaService(std::shared_ptr<const MediaService> service,
                                 std::optional<PVSetupBundleList> setupBundles,
                                 std::function<void(bool, FKErrorPtr)> completion) = 0;
    // removeMediaService:homeID:homeUserID:completion:
    virtual void removeMediaService(std::shared_ptr<const MediaService> service,
                                    std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                                    std::function<void(bool, FKErrorPtr)> completion) = 0;
    // updateDefaultMediaService:homeID:homeUserID:completion:
    virtual void updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                           std::optional<FKUUID> homeID,
                                           std::optional<FKUUID> homeUserID,
                                           std::function<void(bool, FKErrorPtr)> completion) = 0;
    // getDefaultMediaService:homeUserID:completion: (home ID, home user ID)
    virtual void getDefaultMediaService(
        std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) = 0;
    // getDefaultMediaServiceForAllUsers: — home user UUID string -> MediaService.
    virtual void getDefaultMediaServiceForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    // updateProperty:homeID:homeUserID:withOptions:completion:
    virtual void updateProperty(std::shared_ptr<const MediaService> service,
                                std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                                std::shared_ptr<const PVServiceUpdateOptions> options,
                                std::function<void(bool, FKErrorPtr)> completion) = 0;
    // getServiceConfigurationInfo:serviceID:completion: — the home user IDs as UUID strings;
    // answers home user UUID string -> MediaService.
    virtual void getServiceConfigurationInfo(
        std::optional<std::vector<std::string>> homeUserIDs, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    // getCachedServiceInfo:homeUserID:endpointID:completion: — answers the service and the UUID
    // string of the home user whose service it is.
    virtual void getCachedServiceInfo(std::optional<std::string> serviceBundleID,
                                      std::optional<std::string> homeUserID,
                                      std::optional<std::string> endpointID,
                                      std::function<void(std::shared_ptr<const MediaService>,
                                                         std::optional<std::string>, FKErrorPtr)>
                                          completion) = 0;
    // requestAuthRenewalForMediaService:homeUserID:parentNetworkActivity:completion: — the
    // parent network activity is the caller's activity token, passed on as it is.
    virtual void requestAuthRenewalForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> homeUserID,
        std::optional<std::string> parentNetworkActivity,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) = 0;
    // switchUserAccountInfo:homeID:homeUserID:completion:
    virtual void switchUserAccountInfo(std::shared_ptr<const MediaService> service,
                                       std::optional<FKUUID> homeID,
                                       std::optional<FKUUID> homeUserID,
                                       std::function<void(FKErrorPtr)> completion) = 0;
    // setVersion:completion:
    virtual void setVersion(uint64_t version, std::function<void(FKErrorPtr)> completion) = 0;
};
