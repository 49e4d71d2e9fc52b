#include "SubmissionClient.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "fundra/DeviceRoot.h"

namespace {

bool administratorOnly(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

bool QSALibraryIsTrusted(const std::string& realPath, int* fdOut, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail("cannot open " + realPath);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !administratorOnly(st)) {
        ::close(fd);
        return fail(realPath + " is not a regular file only the administrator can write");
    }
    // Every directory from the file up to the device root.
    std::string root = FKDeviceRoot();
    std::string dir = realPath;
    while (true) {
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
        if (dir.size() < root.size()) break;
        struct stat ds;
        if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || !administratorOnly(ds)) {
            ::close(fd);
            return fail(dir + " is not a directory only the administrator can write");
        }
        if (dir == root) break;
    }
    *fdOut = fd;
    return true;
}

std::shared_ptr<const FKClass> QSASubmissionClientClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (FKClassFromString("QSASubmissionClient")) return;
        int fd = -1;
        if (!QSALibraryIsTrusted(FKDevicePath(kQSASubmissionLibrary), &fd, nullptr)) return;
        // Loaded through the descriptor that was checked, so the file cannot be swapped between
        // the check and the load. The library stays loaded for the life of the process.
        std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
        (void)::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
        ::close(fd);
    });
    return FKClassFromString("QSASubmissionClient");
}
