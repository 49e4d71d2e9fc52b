/*
 * Keeps one atomic flag for the whole process, on at the start; the setters change it for the
 * caller's own pid and refuse other pids with ESRCH.
 */
#include "libproc/CPUMonitor.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> gMonitorOn{true};

bool isSelf(int pid) {
    return pid == ::getpid();
}
}  // namespace

int proc_disable_cpumon(int pid) {
    if (!isSelf(pid)) {
        errno = ESRCH;
        return -1;
    }
    gMonitorOn = false;
    return 0;
}

int proc_set_cpumon_defaults(int pid) {
    if (!isSelf(pid)) {
        errno = ESRCH;
        return -1;
    }
    gMonitorOn = true;
    return 0;
}

bool proc_cpumon_enabled_for_testing() {
    return gMonitorOn;
}
