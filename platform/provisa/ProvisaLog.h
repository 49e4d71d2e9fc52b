// The set-up framework's own log handle: subsystem "com.korvane.provisa", category "framework".
#pragma once

#include "system/Log.h"

const os_log_t& ProvisaLog();
