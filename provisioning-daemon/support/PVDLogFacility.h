// The daemon's log handle: subsystem "com.korvane.provisad", category "log".
#pragma once

#include "system/Log.h"

const os_log_t& PVDLogFacility();
