/*
 * Defines the remote interface that PVServer exports: which operations exist, what they are called
 * between processes, and which classes their arguments and answers may contain. protocol() binds
 * each C++ method to a selector string, and PVServerExportedInterface builds an interface from
 * that table and adds class lists by selector and position. The selectors are written out in both
 * functions and must match exactly. An operation that carries a new object type therefore needs an
 * entry in each.
 */
#include "provisa/PVServerProtocol.h"

#include "provisa/ProvisaConstants.h"

// Built once, on first use, and returned by reference, so the table stays valid for the rest of
// the process. The strings are the names that peers call, so changing one breaks clients that use
// the old name, while a C++ method can be renamed freely if its entry here follows.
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
            .operation<&PVServerProtocol::getResolvedServiceInfoCompletion>(
                "getResolvedServiceInfo:completion:")
            .operation<&PVServerProtocol::getPublicInfoForBundleID>(
                "getPublicInfoForBundleID:completion:")
            .operation<&PVServerProtocol::overrideKorvaneMusicSubscriptionStatus>(
                "overrideKorvaneMusicSubscriptionStatus:homeUserIDS:completion:")
            .operation<&PVServerProtocol::getAvailableServices>(
                "getAvailableServices:userIdentifier:completion:")
            .operation<&PVServerProtocol::getCachedAvailableServices>(
                "getCachedAvailableServices:userIdentifier:completion:")
            .operation<&PVServerProtocol::thirdPartyMusicAvailable>(
                "thirdPartyMusicAvailable:completion:")
            .operation<&PVServerProtocol::addMediaService>(
                "addMediaService:usingSetupBundles:completion:")
            .operation<&PVServerProtocol::removeMediaService>(
                "removeMediaService:homeID:homeUserID:completion:")
            .operation<&PVServerProtocol::updateDefaultMediaService>(
                "updateDefaultMediaService:homeID:homeUserID:completion:")
            .operation<&PVServerProtocol::getDefaultMediaService>(
                "getDefaultMediaService:homeUserID:completion:")
            .operation<&PVServerProtocol::getDefaultMediaServiceForAllUsers>(
                "getDefaultMediaServiceForAllUsers:")
            .operation<&PVServerProtocol::updateProperty>(
                "updateProperty:homeID:homeUserID:withOptions:completion:")
            .operation<&PVServerProtocol::getServiceConfigurationInfo>(
                "getServiceConfigurationInfo:serviceID:completion:")
            .operation<&PVServerProtocol::getCachedServiceInfo>(
                "getCachedServiceInfo:homeUserID:endpointID:completion:")
            .operation<&PVServerProtocol::requestAuthRenewalForMediaService>(
                "requestAuthRenewalForMediaService:homeUserID:parentNetworkActivity:completion:")
            .operation<&PVServerProtocol::switchUserAccountInfo>(
                "switchUserAccountInfo:homeID:homeUserID:completion:")
            .operation<&PVServerProtocol::setVersion>("setVersion:completion:");
    return p;
}

// Makes a new interface on each call, and PVServer calls it for every connection it admits; only
// the protocol table behind it is shared.
std::shared_ptr<FKRelmInterface> PVServerExportedInterface() {
    // Comes first so that the project's own classes are registered before any class list names
    // them.
    ProvisaRegisterSecureCodingClasses();
    auto interface = FKRelmInterface::interfaceWithProtocol(PVServerProtocol::protocol());
    // A list names the container as well as what is inside it: an answer that is an array of app
    // infos needs both the array class and PVServiceAppInfo, plus strings.
    const FKRelmClassList appInfos = {PVServiceAppInfo::kClassName, FKArrayClassName,
                                      FKStringClassName};
    // The same as the list above with the dictionary class added, since the answer for all users
    // is a dictionary and not a plain list.
    const FKRelmClassList choices = {PVServiceAppInfo::kClassName, FKDictionaryClassName,
                                     FKArrayClassName, FKStringClassName};
    // A resolution can carry app infos and account infos inside it, so the nested classes are
    // listed next to the outer one.
    const FKRelmClassList resolution = {PVServiceResolutionInfo::kClassName,
                                        PVServiceAppInfo::kClassName, PVUserAccountInfo::kClassName,
                                        FKArrayClassName, FKStringClassName};
    // The number is a position counted from 0, and the last argument chooses the side: true for
    // the values passed to the completion, false for the call's own arguments. Here 0 with true
    // means the dictionary handed to the completion, not the completion itself.
    interface->setClasses(choices, "getMediaServiceChoicesForAllUsers:", 0, true);
    interface->setClasses(appInfos, "getMediaServiceChoicesForSharedUser:completion:", 0, true);
    interface->setClasses(
        appInfos, "activeServiceApplicationInformationForSharedUserID:completionHandler:", 0, true);
    interface->setClasses(appInfos, "getSupportedThirdPartyMediaServices:", 0, true);
    // The two resolving selectors are separate operations, so each needs its own entry even though
    // the answer type is the same.
    interface->setClasses(resolution, "getResolvedServiceInfo:sharedUserID:completion:", 0, true);
    interface->setClasses(resolution, "getResolvedServiceInfo:completion:", 0, true);
    // Array and string are needed besides the info class because PVPublicDBInfo encodes its bundle
    // IDs as an array of strings.
    interface->setClasses({kPVPublicDBInfoClassName, FKArrayClassName, FKStringClassName},
                          "getPublicInfoForBundleID:completion:", 0, true);

    // Media services: as arguments and in answers (lists, or dictionaries keyed by home user).
    const FKRelmClassList service = {kMediaServiceClassName};
    const FKRelmClassList services = {kMediaServiceClassName, FKArrayClassName};
    // For answers that map a user to a single service: the values are services and the keys
    // strings, so no array class is included.
    const FKRelmClassList servicesByUser = {kMediaServiceClassName, FKDictionaryClassName,
                                            FKStringClassName};
    interface->setClasses(services, "getAvailableServices:userIdentifier:completion:", 0, true);
    interface->setClasses(services, "getCachedAvailableServices:userIdentifier:completion:", 0,
                          true);
    interface->setClasses(service, "addMediaService:usingSetupBundles:completion:", 0, false);
    // Position 1 is the optional bundle list. It has its own entry because a class list covers one
    // position of one selector, not the whole call.
    interface->setClasses({PVSetupBundle::kClassName, FKArrayClassName},
                          "addMediaService:usingSetupBundles:completion:", 1, false);
    // These five operations all take the service as argument 0. The authentication selector is
    // split over two adjacent literals that the language joins into one; a comma between them
    // would turn it into two wrong names.
    for (const char* op : {"removeMediaService:homeID:homeUserID:completion:",
                           "updateDefaultMediaService:homeID:homeUserID:completion:",
                           "updateProperty:homeID:homeUserID:withOptions:completion:",
                           "requestAuthRenewalForMediaService:homeUserID:parentNetworkActivity:"
                           "completion:",
                           "switchUserAccountInfo:homeID:homeUserID:completion:"})
        interface->setClasses(service, op, 0, false);
    // The options are the fourth argument, after service 0, home 1 and user 2, hence position 3.
    // Argument 0 of the same selector was set in the loop above.
    interface->setClasses({PVServiceUpdateOptions::kClassName},
                          "updateProperty:homeID:homeUserID:withOptions:completion:", 3, false);
    interface->setClasses(service, "getDefaultMediaService:homeUserID:completion:", 0, true);
    interface->setClasses(servicesByUser, "getDefaultMediaServiceForAllUsers:", 0, true);
    interface->setClasses(servicesByUser, "getServiceConfigurationInfo:serviceID:completion:", 0,
                          true);
    interface->setClasses(service, "getCachedServiceInfo:homeUserID:endpointID:completion:", 0,
                          true);
    // The answer side of a selector whose argument 0 was set in the loop; the two directions are
    // separate entries, and setting one does not cover the other.
    interface->setClasses(
        service,
        "requestAuthRenewalForMediaService:homeUserID:parentNetworkActivity:completion:", 0, true);
    return interface;
}
