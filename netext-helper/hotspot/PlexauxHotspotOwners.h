// The hotspot owners file "/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist":
// "bundle-ids", the apps that added at least one lasting Wi-Fi network.
#pragma once

#include <string>

inline constexpr const char* kHotspotOwnersPath =
    "/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist";

// On the main queue: removes the app from the owners file and, when it was there, the Wi-Fi
// networks it added.
void removeHotspotNetworksForBundle(const std::string& bundleID);
