// The network-extension framework's shared log object.
#pragma once

#include <string>

#include "system/Log.h"

// The framework's log handle (subsystem "com.korvane.plexon", category "plexaux").
const os_log_t& px_log_obj();
// True when the device's log configuration writes debug lines for the framework.
bool pxlog_is_debug_logging_enabled();
// True when the extra VPN logging is on (debug lines enabled).
bool pxlog_is_extra_vpn_logging_enabled();

// Logs a large text with a format of two "%@" (the prefix and the text), cut into lines of at
// most 800 bytes so no line is dropped.
void px_log_large_obj(const os_log_t& log, os_log_type_t type, const char* format,
                      const std::string& prefix, const std::string& text);
