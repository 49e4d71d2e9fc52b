/*
 * Creates one log handle on the first call, thread-safely, and reuses it.
 */
#include "LGLoggingPreferenceProvider.h"

const os_log_t& LGLoggingPreferenceProvider::log() {
    static const os_log_t handle =
        os_log_create("com.korvane.Fingrel.SessionFilter", "PreferenceProvider");
    return handle;
}
