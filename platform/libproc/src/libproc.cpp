#include "libproc/libproc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libproc/ElfBuildId.h"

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
    size_t length = size_t(n);
    while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\0')) --length;
    if (length == 0) return 0;
    if (length > buffersize - 1) length = buffersize - 1;
    std::memcpy(buffer, name, length);
    static_cast<char*>(buffer)[length] = '\0';
    return int(length);
}

namespace {

// Field 22 of /proc/<pid>/stat (start time), and field 4 (parent pid); false when unreadable.
bool readStat(int pid, uint64_t* startTime, int* parent) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');  // the name may hold spaces and parentheses
    if (!p) return false;
    // After ") " come field 3 (state), 4 (ppid), ... 22 (starttime).
    int field = 2;
    unsigned long long value = 0;
    for (const char* q = p + 1; *q; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 4) *parent = std::atoi(q + 1);
            if (field == 22) {
                value = std::strtoull(q + 1, nullptr, 10);
                *startTime = value;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int proc_pidinfo(int pid, int flavor, uint64_t, void* buffer, int buffersize) {
    if (flavor != PROC_PIDUNIQIDENTIFIERINFO || !buffer ||
        buffersize < PROC_PIDUNIQIDENTIFIERINFO_SIZE || pid <= 0) {
        errno = EINVAL;
        return 0;
    }
    proc_uniqidentifierinfo info{};
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (!proc_elf_build_uuid(exe.c_str(), info.p_uuid)) {
        if (errno == 0) errno = ESRCH;
        return 0;
    }
    int parent = 0;
    uint64_t start = 0, parentStart = 0;
    if (readStat(pid, &start, &parent)) {
        info.p_uniqueid = start;
        if (parent > 0 && readStat(parent, &parentStart, &parent)) info.p_puniqueid = parentStart;
    }
    std::memcpy(buffer, &info, sizeof info);
    return PROC_PIDUNIQIDENTIFIERINFO_SIZE;
}
