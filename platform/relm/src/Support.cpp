/*
 * Queue and logging helpers for the connection code: work given without a queue runs on one shared
 * global queue, and messages are formatted here before they go to the system log.
 */
#include <cstdarg>
#include <cstdio>

#include "Internal.h"
#include "system/Log.h"

namespace relm {

void queueAsync(const relm_queue_t& queue, std::function<void()> work) {
    dispatch_async(queue ? queue : defaultQueue(), std::move(work));
}

const relm_queue_t& defaultQueue() {
    static Immortal<relm_queue_t> queue(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0));
    return queue.get();
}

void log(LogLevel level, const char* format, ...) {
    static Immortal<os_log_t> immortal(os_log_create("com.korvane.relm", "connection"));
    const os_log_t& handle = immortal.get();
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    os_log_type_t type = OS_LOG_TYPE_DEFAULT;
    switch (level) {
        case LogLevel::Debug:
            type = OS_LOG_TYPE_DEBUG;
            break;
        case LogLevel::Info:
            type = OS_LOG_TYPE_INFO;
            break;
        case LogLevel::Default:
            type = OS_LOG_TYPE_DEFAULT;
            break;
        case LogLevel::Error:
            type = OS_LOG_TYPE_ERROR;
            break;
        case LogLevel::Fault:
            type = OS_LOG_TYPE_FAULT;
            break;
    }
    // The text is an argument, not the format, so a percent sign in it is harmless; "public" keeps
    // the log from masking it. Anything beyond 1023 bytes was cut off above.
    os_log_with_type(handle, type, "%{public}s", buf);
}

}  // namespace relm
