/*
 * Keeps one process-wide log handle; a mutex guards both replacing and copying it.
 */
#include "inventra/NVLLogging.h"

#include <mutex>

namespace {
std::mutex gMutex;
zl_log_t gHandle;
}  // namespace

void NVLSetLoggingHandle(zl_log_t handle) {
    std::lock_guard lock(gMutex);
    gHandle = std::move(handle);
}

zl_log_t NVLLoggingHandle() {
    std::lock_guard lock(gMutex);
    return gHandle;
}
