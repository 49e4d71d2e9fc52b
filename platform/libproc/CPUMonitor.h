// The CPU-usage monitor of a process: switched off during heavy work and back to its defaults.
// The state lives in the process; the testing face reads it.
#pragma once

// Switches the monitor of the process off. 0 on success, -1 (errno ESRCH) for another process.
int proc_disable_cpumon(int pid);
// Restores the monitor's defaults (on). 0 or -1 as above.
int proc_set_cpumon_defaults(int pid);
// Testing face: whether the monitor of this process is on.
bool proc_cpumon_enabled_for_testing();
