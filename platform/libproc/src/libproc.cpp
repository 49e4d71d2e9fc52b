#include "libproc/libproc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
