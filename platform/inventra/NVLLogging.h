// The installed-content library's log: the disk-log handle its client gives it.
#pragma once

#include "sysvora/ZLLog.h"

void NVLSetLoggingHandle(zl_log_t handle);
zl_log_t NVLLoggingHandle();

template <class... Args>
void NVLLog(int level, std::string_view routine, std::string_view format, Args&&... args) {
    ZLLogWrite(NVLLoggingHandle(), level, routine, format, std::forward<Args>(args)...);
}
