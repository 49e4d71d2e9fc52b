// Builds the answer of a service resolution from a bundle ID and the chosen accounts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PVDResolutionEnvironment.h"
#include "provisa/PVServiceResolutionInfo.h"

class PVDServiceResolutionHelper {
  public:
    // The app carries the name and bundle IDs of the catalogue entry that lists the bundle ID
    // (none without an entry); its bundle ID is always the given one.
    static std::shared_ptr<PVServiceResolutionInfo> createPVResolutionInfoObject(
        const std::string& bundleID, const std::optional<std::string>& homeUserID,
        const std::optional<std::string>& sharedUserID,
        PVDResolutionEnvironment& environment = *PVDResolutionEnvironment::shared());
};
