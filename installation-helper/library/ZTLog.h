// The process's disk-log handle and the log and fault helpers of the installation library.
#pragma once

#include "system/Log.h"
#include "sysvora/ZLLog.h"

// The disk-log handle of the process, or nothing when opening failed; set once at start-up.
extern zl_log_t gLogHandle;

// The routine name of log lines and error records: the enclosing function's, unless a scope
// names itself with a local `const char* zt_routine` (methods name themselves "-[Class
// selector]", and the lambdas inside them share the name).
inline constexpr const char* zt_routine = nullptr;
namespace ztlog_detail {
inline const char* routine(const char* named, const char* function) {
    return named ? named : function;
}
}  // namespace ztlog_detail
#define ZT_ROUTINE (::ztlog_detail::routine(zt_routine, __func__))

// A line of the level through the process's handle, with the calling routine's name.
#define ZTLog(level, ...) ::ZLLogWrite(::gLogHandle, (level), ZT_ROUTINE, __VA_ARGS__)
#define ZTLogError(...) ZTLog(3, __VA_ARGS__)
#define ZTLogNotice(...) ZTLog(5, __VA_ARGS__)
#define ZTLogDebug(...) ZTLog(7, __VA_ARGS__)

// The system log's handle for fault lines of the installation library.
const os_log_t& ZTFaultLog();
