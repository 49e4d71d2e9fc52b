#include "libproc/ProcessPath.h"

#include <unistd.h>

#include <cstring>
#include <string>

int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    if (pid <= 0 || buffer == nullptr || buffersize == 0) return 0;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char path[4096];
    ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n <= 0) return 0;
    size_t length = std::min<size_t>(size_t(n), buffersize - 1);
    memcpy(buffer, path, length);
    static_cast<char*>(buffer)[length] = '\0';
    return int(length);
}
