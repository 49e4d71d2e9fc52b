/*
 * Reads the kernel's link for the process; the buffer form copies that string and cuts it to fit.
 */
#include "libproc/ProcessPath.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

std::string proc_pidpath_string(int pid) {
    if (pid <= 0) return {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char path[4096];
    ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    // readlink adds no terminating NUL, so the string is built from the returned length.
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    if (buffer == nullptr || buffersize == 0) return 0;
    const std::string path = proc_pidpath_string(pid);
    if (path.empty()) return 0;
    // One byte is kept for the NUL: a 4-byte buffer receives 3 characters and the answer is 3, the
    // length copied.
    size_t length = std::min<size_t>(path.size(), buffersize - 1);
    memcpy(buffer, path.data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return int(length);
}
