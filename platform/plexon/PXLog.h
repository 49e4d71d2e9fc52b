// The network-extension framework's shared log object.
#pragma once

#include "system/Log.h"

// The framework's log handle (subsystem "com.korvane.plexon", category "plexaux").
const os_log_t& px_log_obj();
// True when the device's log configuration writes debug lines for the framework.
bool pxlog_is_debug_logging_enabled();
