/*
 * Reads the line once into a fixed buffer, takes fields 3 to 6 with one scan and then counts
 * spaces to reach the start time.
 */
#include "libproc/ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool proc_read_stat(const std::string& path, ProcStat* stat) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // The command name (field 2, in parentheses) may hold spaces and parentheses: the fields
    // resume after the last ')'.
    const char* close = std::strrchr(text, ')');
    if (!close) return false;
    // Filled aside and copied out at the end, so a line that breaks off leaves the caller's record
    // alone.
    ProcStat s;
    if (std::sscanf(close + 1, " %c %d %ld %u", &s.state, &s.parent, &s.group, &s.session) != 4)
        return false;
    int field = 2;
    for (const char* q = close + 1; *q; ++q) {
        // The space right after the ')' opens field 3, so the count reaches 22 at the space before
        // the start time.
        if (*q == ' ' && ++field == 22) {
            s.startTime = std::strtoull(q + 1, nullptr, 10);
            *stat = s;
            return true;
        }
    }
    return false;
}

bool proc_pid_stat(int pid, ProcStat* stat) {
    return proc_read_stat("/proc/" + std::to_string(pid) + "/stat", stat);
}
