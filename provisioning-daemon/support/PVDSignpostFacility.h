// The daemon's signpost handle (subsystem "com.korvane.provisad.signposts", category
// "signposts") and its identifier generator.
#pragma once

#include "system/Log.h"
#include "system/Signpost.h"

const os_log_t& PVDSignpostFacility();
// A new signpost identifier made on the signpost handle.
os_signpost_id_t PVDGenerateSignpostID();
