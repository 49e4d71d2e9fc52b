// The daemon's work on launch events: the configuration store disappeared, the control
// settings or the managed preferences changed, apps were installed or uninstalled, or the
// application database was rebuilt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "relm/relm.h"

class PlexauxServer;

inline constexpr const char* kAppsChangedNotification = "com.korvane.plexon.apps-changed";
inline constexpr const char* kConfigurationStorePath =
    "/Library/Preferences/com.korvane.plexon.plist";

// Acts on one event of the file-system or the notification stream (on the server queue).
void PlexauxActOnLaunchEvent(PlexauxServer& server, const relm_object_t& event,
                             const char* streamName);

// Loads the configurations on the server queue and answers whether any depends on the apps.
void configurationsAffectedByApps(PlexauxServer& server, const std::vector<std::string>& appIDs,
                                  std::function<void(bool)> completion);
