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
#include "provisa/PVPublicDBInfo.h"
#include "provisa/PVServiceResolutionInfo.h"

using PVServiceAppInfoList = std::vector<std::shared_ptr<const PVServiceAppInfo>>;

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
    // getPublicInfoForBundleID:completion:
    virtual void getPublicInfoForBundleID(
        std::optional<std::string> bundleID,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) = 0;
    // overrideKorvaneMusicSubscriptionStatus:homeUserIDS:completion:
    virtual void overrideKorvaneMusicSubscriptionStatus(
        bool enable, std::optional<std::vector<std::string>> homeUserIDS,
        std::function<void(FKErrorPtr)> completion) = 0;
};
