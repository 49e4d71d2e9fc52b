// The maintenance jobs that keep stored configurations consistent with the apps: removal of
// unsupported VPN configurations and the app-group upgrade (both started by the init command,
// declared in PlexauxInitCommandSteps.h), the one app allowed to own a content filter, and the
// test app mapping of development provider apps.
#pragma once

#include <optional>
#include <string>

#include "plexon/PXConfiguration.h"

// Records the allowed content-filter app (nullopt clears it) and, when it changed from a
// previous app, removes one content-filter configuration of that app.
void setCurrentAllowedContentFilterApp(const std::optional<std::string>& bundleID);
std::optional<std::string> currentAllowedContentFilterApp();
// Adds the per-app rules that a development provider app's "PXTestAppMapping" names for the
// configuration being saved.
void applyTestAppMapping(const std::string& pluginType, PXConfiguration& configuration);
// Waits until the allowed content-filter app's queue has run what was queued (tests).
void PlexauxMaintenanceDrainForTesting();
