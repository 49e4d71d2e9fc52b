// The log handle of the cloud-media frameworks, through which the playback daemon writes every
// line: subsystem "com.korvane.plavora", category "PlavoraQueueController".
#pragma once

#include "system/Log.h"

const os_log_t& _PLVQLoggingFacility();
