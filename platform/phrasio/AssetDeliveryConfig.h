#pragma once

#include <string>

namespace vesk::phrasio {

// The asset-delivery configuration of a template directory: the file "assetdelivery.json" in it,
// a JSON object with the texts "distribution", "version" and "minimumDifferentialUpdateVersion".
inline constexpr const char* kAssetDeliveryConfigFile = "assetdelivery.json";
// Delivered updates of a template directory are installed in "<dir>/Updates/<version>".
inline constexpr const char* kAssetDeliveryUpdatesDir = "Updates";

// False when the file is missing, unreadable, not such an object or has no distribution.
bool ReadAssetDeliveryConfig(const std::string& dir, std::string& distribution,
                             std::string& version, std::string& minimumVersion);
// Writes the configuration (replacing the file atomically); empty version texts are left out.
// False when the distribution is empty or the file cannot be written.
bool WriteAssetDeliveryConfig(const std::string& dir, const std::string& distribution,
                              const std::string& version, const std::string& minimumVersion);

// The template directory in use for `dir`: the installed update of the configured version when
// there is one, otherwise `dir` itself (expanded).
std::string GetUpdatedTemplateDir(const std::string& dir);

}  // namespace vesk::phrasio
