// The daemon's log: lines are written only on internal-diagnostics builds (asked once per
// process), to subsystem "com.korvane.Padlink.Daemon", category "default".
#pragma once

#include "system/Log.h"

bool PadlinkLoggingEnabled();
const os_log_t& PadlinkDaemonLog();
// The device-matching stream's handle: subsystem "com.korvane.Padlink", category "default".
const os_log_t& PadlinkStreamLog();

template <class... A>
void PKDLog(os_log_type_t type, std::string_view format, A&&... args) {
    if (PadlinkLoggingEnabled())
        os_log_with_type(PadlinkDaemonLog(), type, format, std::forward<A>(args)...);
}
