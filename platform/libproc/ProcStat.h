// What a process's stat line in /proc tells (/proc/<pid>/stat, or a thread's
// /proc/<pid>/task/<tid>/stat): the fields the system reads, by their place on the line.
#pragma once

#include <cstdint>
#include <string>

struct ProcStat {
    char state = 0;          // field 3: R, S, D, ..., Z (ended, not reaped yet), X (dead)
    int parent = 0;          // field 4
    long group = 0;          // field 5: the process group
    uint32_t session = 0;    // field 6
    uint64_t startTime = 0;  // field 22: clock ticks after boot
};

// Reads the stat line at `path`. False when it cannot be read (the process or thread ended
// meanwhile) or does not hold those fields; `stat` is then left as it was.
bool proc_read_stat(const std::string& path, ProcStat* stat);
// The same for the process `pid` (/proc/<pid>/stat).
bool proc_pid_stat(int pid, ProcStat* stat);
