// The public service catalogue as the daemon keeps it: the archived copy in the defaults suite
// and the entries that testing profiles bring. The cloud fetch (syncDataWithCirrak) is a narrow
// interface until the catalogue fetch is built: it answers at once with the archived copy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "provisa/PVPublicDBInfo.h"

using PVDPublicInfoList = std::vector<std::shared_ptr<const PVPublicDBInfo>>;

class PVDPublicDBManager {
  public:
    static std::shared_ptr<PVDPublicDBManager> shared();

    // Whether the refresh interval has passed since "publicDBLastRefreshTS" (YES when missing).
    bool shouldUseCirrak() const;
    // syncDataWithCirrak: (the completion is required; a missing one is logged).
    void syncDataWithCirrak(
        std::function<void(std::optional<PVDPublicInfoList>, FKErrorPtr)> completion);
    // The archived list, or nothing.
    std::optional<PVDPublicInfoList> getCachedPublicInfo() const;
    // The cached entry whose bundle IDs contain the bundle ID, or whose service ID is the given
    // UUID string; nothing when there is none.
    std::shared_ptr<const PVPublicDBInfo> getCachedPublicInfoForBundleID(
        const std::string& bundleID) const;
    std::shared_ptr<const PVPublicDBInfo> getCachedPublicInfoForServiceID(
        const std::string& serviceID) const;
    // An entry from a dictionary with the record's field keys (MediaServiceName,
    // MediaServiceIdentifier, MediaServiceType, MediaServiceBundleIdentifier,
    // MediaServiceIconPath, MediaServiceConfigurationPublicKey); nothing without name and ID.
    static std::shared_ptr<PVPublicDBInfo> createPublicDBInfoObjectFromDictionary(
        const FKDictionary& d);
};
