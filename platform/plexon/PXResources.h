// The framework's resources: localised texts (the key is its own text here; no translations
// are shipped), the languages prompts use, and the app tracking-domain list files.
#pragma once

#include <optional>
#include <string>
#include <vector>

void PXResourcesSetPreferredLanguages(const std::vector<std::string>& languages);
std::vector<std::string> PXResourcesCopyPreferredLanguages();
std::string PXResourcesCopyLocalizedNSString(const std::string& key, const std::string& value);

// The installed app tracking-domain list ("/usr/share/plexon/app-tracking-domains.json" below
// the device root) and the list that tests install beside it
// ("/var/db/plexon/test-app-tracking-domains.json"): the real path, nothing when the file is
// missing.
inline constexpr const char* kPXAppTrackingDomainsPath =
    "/usr/share/plexon/app-tracking-domains.json";
inline constexpr const char* kPXTestAppTrackingDomainsPath =
    "/var/db/plexon/test-app-tracking-domains.json";
std::optional<std::string> PXResourcesCopyAppTrackingDomainsPath();
std::optional<std::string> PXResourcesCopyTestAppTrackingDomainsPath();
