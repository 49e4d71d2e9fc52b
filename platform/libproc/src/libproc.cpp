/*
 * Answers questions about a process from its /proc entries: the name from comm, and the identifier
 * record from the executable's build-id and the stat lines of the process and its parent.
 */
#include "libproc/libproc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "libproc/ElfBuildId.h"
#include "libproc/ProcStat.h"

int proc_name(int pid, void* buffer, uint32_t buffersize) {
    if (pid <= 0 || !buffer || buffersize == 0) return 0;
    std::string path = "/proc/" + std::to_string(pid) + "/comm";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char name[64];
    ssize_t n;
    do {
        n = ::read(fd, name, sizeof name - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return 0;
    // The kernel ends the name with a newline, which is not part of it.
    size_t length = size_t(n);
    while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\0')) --length;
    if (length == 0) return 0;
    if (length > buffersize - 1) length = buffersize - 1;
    std::memcpy(buffer, name, length);
    static_cast<char*>(buffer)[length] = '\0';
    return int(length);
}

int proc_pidinfo(int pid, int flavor, uint64_t, void* buffer, int buffersize) {
    if (flavor != PROC_PIDUNIQIDENTIFIERINFO || !buffer ||
        buffersize < PROC_PIDUNIQIDENTIFIERINFO_SIZE || pid <= 0) {
        errno = EINVAL;
        return 0;
    }
    // Starts zeroed, so the reserved fields, and a parent id that cannot be read, go out as 0.
    proc_uniqidentifierinfo info{};
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (!proc_elf_build_uuid(exe.c_str(), info.p_uuid)) {
        if (errno == 0) errno = ESRCH;
        return 0;
    }
    ProcStat process, parent;
    if (proc_pid_stat(pid, &process)) {
        info.p_uniqueid = process.startTime;
        if (process.parent > 0 && proc_pid_stat(process.parent, &parent))
            info.p_puniqueid = parent.startTime;
    }
    // The caller's buffer is written just here, so a failed call leaves it untouched.
    std::memcpy(buffer, &info, sizeof info);
    return PROC_PIDUNIQIDENTIFIERINFO_SIZE;
}
