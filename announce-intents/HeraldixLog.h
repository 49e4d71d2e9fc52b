// The extension's two log channels under the subsystem "com.korvane.hailcast.intentExtension".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/Log.h"

// "IntentHandler": the dispatcher and the four handlers.
const os_log_t& HXIntentHandlerLog();
// "Utility": the home-user lookup and the home-filter builder.
const os_log_t& HXUtilityLog();

// The text, or "nil".
std::string HXOptionalText(const std::optional<std::string>& text);
// ["a", "b"]: a list of names as log lines print it.
std::string HXListText(const std::vector<std::string>& names);
