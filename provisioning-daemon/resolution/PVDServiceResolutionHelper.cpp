/*
 * Looks the bundle ID up in the catalogue once and fills both halves of the answer, app and
 * account, from that entry and the caller's IDs.
 */
#include "PVDServiceResolutionHelper.h"

std::shared_ptr<PVServiceResolutionInfo> PVDServiceResolutionHelper::createPVResolutionInfoObject(
    const std::string& bundleID, const std::optional<std::string>& homeUserID,
    const std::optional<std::string>& sharedUserID, PVDResolutionEnvironment& environment) {
    auto entry = environment.publicInfoForBundleID(bundleID);
    auto app =
        std::make_shared<PVServiceAppInfo>(entry ? entry->serviceName() : std::string(), bundleID);
    if (entry) app->setAlternateBundleIDS(entry->bundleIDS());
    // Both IDs pass through as given; neither is compared with the app's accounts.
    auto account = std::make_shared<PVUserAccountInfo>(homeUserID, sharedUserID);
    return std::make_shared<PVServiceResolutionInfo>(std::move(app), std::move(account));
}
