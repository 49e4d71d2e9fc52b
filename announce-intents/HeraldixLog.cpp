/*
 * Creates each log channel once, on the first call that needs it, and turns optional texts and
 * name lists into printable strings.
 */
#include "HeraldixLog.h"

namespace {
constexpr const char* kSubsystem = "com.korvane.hailcast.intentExtension";
}

const os_log_t& HXIntentHandlerLog() {
    static const os_log_t log = os_log_create(kSubsystem, "IntentHandler");
    return log;
}

const os_log_t& HXUtilityLog() {
    static const os_log_t log = os_log_create(kSubsystem, "Utility");
    return log;
}

std::string HXOptionalText(const std::optional<std::string>& text) {
    return text ? *text : "nil";
}

// The separator goes before each name but the first, so an empty list prints as [].
std::string HXListText(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}
