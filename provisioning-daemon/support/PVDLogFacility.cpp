/*
 * Creates the log handle once, on first use, and returns it afterwards.
 */
#include "PVDLogFacility.h"

#include "system/Dispatch.h"

const os_log_t& PVDLogFacility() {
    static dispatch_once_t once;
    static os_log_t log;
    dispatch_once(&once, [] { log = os_log_create("com.korvane.provisad", "log"); });
    return log;
}
