#include "provisa/PVServerProtocol.h"

#include "provisa/ProvisaConstants.h"

const FKRelmProtocol<PVServerProtocol>& PVServerProtocol::protocol() {
    static const auto p =
        FKRelmProtocol<PVServerProtocol>("PVServerProtocol")
            .operation<&PVServerProtocol::allowMelvraAccount>("allowMelvraAccount:completion:")
            .operation<&PVServerProtocol::allowExplicitContent>("allowExplicitContent:completion:")
            .operation<&PVServerProtocol::updateListeningHistoryForUser>(
                "updateListeningHistoryForUser:accessory:completion:")
            .operation<&PVServerProtocol::getMediaServiceChoicesForAllUsers>(
                "getMediaServiceChoicesForAllUsers:")
            .operation<&PVServerProtocol::getMediaServiceChoicesForSharedUser>(
                "getMediaServiceChoicesForSharedUser:completion:")
            .operation<&PVServerProtocol::activeServiceApplicationInformationForSharedUserID>(
                "activeServiceApplicationInformationForSharedUserID:completionHandler:")
            .operation<&PVServerProtocol::getSupportedThirdPartyMediaServices>(
                "getSupportedThirdPartyMediaServices:")
            .operation<&PVServerProtocol::getResolvedServiceInfo>(
                "getResolvedServiceInfo:sharedUserID:completion:")
            .operation<&PVServerProtocol::getPublicInfoForBundleID>(
                "getPublicInfoForBundleID:completion:")
            .operation<&PVServerProtocol::overrideKorvaneMusicSubscriptionStatus>(
                "overrideKorvaneMusicSubscriptionStatus:homeUserIDS:completion:");
    return p;
}

std::shared_ptr<FKRelmInterface> PVServerExportedInterface() {
    ProvisaRegisterSecureCodingClasses();
    auto interface = FKRelmInterface::interfaceWithProtocol(PVServerProtocol::protocol());
    const FKRelmClassList appInfos = {PVServiceAppInfo::kClassName, FKArrayClassName,
                                      FKStringClassName};
    const FKRelmClassList choices = {PVServiceAppInfo::kClassName, FKDictionaryClassName,
                                     FKArrayClassName, FKStringClassName};
    const FKRelmClassList resolution = {PVServiceResolutionInfo::kClassName,
                                        PVServiceAppInfo::kClassName, PVUserAccountInfo::kClassName,
                                        FKArrayClassName, FKStringClassName};
    interface->setClasses(choices, "getMediaServiceChoicesForAllUsers:", 0, true);
    interface->setClasses(appInfos, "getMediaServiceChoicesForSharedUser:completion:", 0, true);
    interface->setClasses(
        appInfos, "activeServiceApplicationInformationForSharedUserID:completionHandler:", 0, true);
    interface->setClasses(appInfos, "getSupportedThirdPartyMediaServices:", 0, true);
    interface->setClasses(resolution, "getResolvedServiceInfo:sharedUserID:completion:", 0, true);
    interface->setClasses({kPVPublicDBInfoClassName, FKArrayClassName, FKStringClassName},
                          "getPublicInfoForBundleID:completion:", 0, true);
    return interface;
}
