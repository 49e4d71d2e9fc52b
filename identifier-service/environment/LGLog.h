// The one log handle of the identifier library and its message formatting.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "system/Log.h"

// Subsystem "com.korvane.zqm-ae-eng.Ledgra", category "general".
const os_log_t& LGLedgraOSLog();

// A printf-style text with "%@" for descriptions, formatted as the log does, private values
// included (for error descriptions).
template <class... Args>
std::string LGFormat(std::string_view format, Args&&... args) {
    const std::array<oslog_detail::Argument, sizeof...(Args)> arguments{
        oslog_detail::makeArgument(std::forward<Args>(args))...};
    return oslog_detail::format(format, arguments, true);
}
