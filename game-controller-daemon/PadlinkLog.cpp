/*
 * Answers the logging switch and the two log handles, each made on first use and kept for the life
 * of the process.
 */
#include "PadlinkLog.h"

#include "system/Variant.h"

bool PadlinkLoggingEnabled() {
    static const bool enabled = os_variant_has_internal_diagnostics("com.korvane.padlink");
    return enabled;
}

const os_log_t& PadlinkDaemonLog() {
    static const os_log_t log = os_log_create("com.korvane.Padlink.Daemon", "default");
    return log;
}

const os_log_t& PadlinkStreamLog() {
    static const os_log_t log = os_log_create("com.korvane.Padlink", "default");
    return log;
}
