#include "plexon/PXLog.h"

const os_log_t& px_log_obj() {
    static const os_log_t log = os_log_create("com.korvane.plexon", "plexaux");
    return log;
}

bool pxlog_is_debug_logging_enabled() {
    return os_log_type_enabled(px_log_obj(), OS_LOG_TYPE_DEBUG);
}
