/*
 * Provides the shared log object, debug-level checks and chunked output for long texts.
 */
#include "plexon/PXLog.h"

const os_log_t& px_log_obj() {
    static const os_log_t log = os_log_create("com.korvane.plexon", "plexaux");
    return log;
}

bool pxlog_is_debug_logging_enabled() {
    return os_log_type_enabled(px_log_obj(), OS_LOG_TYPE_DEBUG);
}

bool pxlog_is_extra_vpn_logging_enabled() {
    return pxlog_is_debug_logging_enabled();
}

void px_log_large_obj(const os_log_t& log, os_log_type_t type, const char* format,
                      const std::string& prefix, const std::string& text) {
    constexpr size_t kChunk = 800;
    size_t pos = 0;
    // Running the body before the test logs an empty text once. A text of 1700 bytes gives parts
    // of 800, 800 and 100.
    do {
        std::string part = text.substr(pos, kChunk);
        os_log_with_type(log, type, format, prefix, part);
        pos += kChunk;
    } while (pos < text.size());
}
