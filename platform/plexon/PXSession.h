// Session helpers of the framework.
#pragma once

#include <optional>
#include <string>

#include "plexon/PXConfigurationManager.h"

// The framework's name of a session type (1 "VPN", 2 "AppVPN", 3 "ContentFilter", 4 "DNSProxy",
// 5 "Relay", others "Unknown").
const char* px_session_type_to_string(int type);
// The running OS version ("/etc/nerith-release" below the device root, first line, else
// "Nerith 1.0"); nothing when the file exists but holds no text.
std::optional<std::string> px_session_copy_os_version_string();
// Whether the configurations ask for fallback advice: any enabled VPN whose path controller has
// non-default rules.
bool px_session_fallback_advisory(const PXConfigurations& configurations);
