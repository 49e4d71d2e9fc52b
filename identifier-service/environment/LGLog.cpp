/*
 * Makes the log handle once, on first use, for all callers.
 */
#include "LGLog.h"

const os_log_t& LGLedgraOSLog() {
    static const os_log_t log = os_log_create("com.korvane.zqm-ae-eng.Ledgra", "general");
    return log;
}
