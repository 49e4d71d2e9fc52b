/*
 * Creates the signpost log handle once, on first use, and generates identifiers on that same
 * handle.
 */
#include "PVDSignpostFacility.h"

#include "system/Dispatch.h"

const os_log_t& PVDSignpostFacility() {
    static dispatch_once_t once;
    static os_log_t log;
    dispatch_once(&once,
                  [] { log = os_log_create("com.korvane.provisad.signposts", "signposts"); });
    return log;
}

os_signpost_id_t PVDGenerateSignpostID() {
    return os_signpost_id_generate(PVDSignpostFacility());
}
