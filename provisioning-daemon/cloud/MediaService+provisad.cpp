/*
 * Copies a service's catalogue entry into its presentation fields, and looks up the account name
 * for one particular service from the home user's account.
 */
#include "MediaService+provisad.h"
#include "PVDAccount.h"
#include "provisa/ProvisaConstants.h"

namespace {
// Gives an empty name when no account can be made for the user.
std::string _getKorvaneMusicAccountName(const std::optional<FKUUID>& homeUserID) {
    auto account = PVDAccount::initWithHomeUserIdentifier(homeUserID);
    return account ? account->MelvraAccountName() : std::string();
}
// The local icon of a service; none is kept on this device.
std::string _getLocalIconImagePath(const FKUUID&, const std::string&) {
    return {};
}
}  // namespace

void populateMediaService(MediaService& service, const std::shared_ptr<const PVPublicDBInfo>& info,
                          const std::optional<FKUUID>&, const std::optional<FKUUID>& homeUserID) {
    // Done before the check for a missing entry, so the account name is set even when the
    // catalogue knows nothing of the service.
    if (service.serviceID().UUIDString() == kKorvaneMusicServiceIdentifier)
        service.setAccountName(_getKorvaneMusicAccountName(homeUserID));
    if (!info) return;
    service.setRemoteIconURL(info->serviceIconPath());
    service.setServiceType(info->serviceType());
    service.setServiceName(info->serviceName());
    service.setAlternateBundleIdentifiers(info->bundleIDS());
    service.setConfigPublicKey(info->configurationPublicKey());
    // The first bundle identifier in the list becomes the main one; an empty list gives an empty
    // string instead of an index out of range.
    service.setBundleIdentifier(info->bundleIDS().empty() ? std::string() : info->bundleIDS()[0]);
    service.setIconImageURL(_getLocalIconImagePath(service.serviceID(), info->serviceIconPath()));
}
