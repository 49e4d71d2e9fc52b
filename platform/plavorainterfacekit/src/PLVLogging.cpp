/*
 * Creates the log handle on the first call and returns the same one afterwards.
 */
#include "plavorainterfacekit/PLVLogging.h"

const os_log_t& _PLVQLoggingFacility() {
    static const os_log_t log = os_log_create("com.korvane.plavora", "PlavoraQueueController");
    return log;
}
