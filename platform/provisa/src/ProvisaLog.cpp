/*
 * Creates the log handle on first use and returns that same one afterwards.
 */
#include "provisa/ProvisaLog.h"

const os_log_t& ProvisaLog() {
    static const os_log_t handle = os_log_create("com.korvane.provisa", "framework");
    return handle;
}
