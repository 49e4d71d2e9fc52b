#include "relm/AdministratorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace relm {

namespace {

bool ownedByAdministrator(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool readAdministratorFile(const std::string& path, size_t maxSize, std::string& contents,
                           std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string dir = parentOf(path);
    struct stat ds;
    if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
        return fail("directory " + dir + " is missing");
    if (!ownedByAdministrator(ds))
        return fail("directory " + dir + " is not owned by the administrator");
    if (ds.st_mode & (S_IWGRP | S_IWOTH))
        return fail("directory " + dir + " is writable by others");

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail("cannot open " + path);
    struct stat fs;
    std::string why;
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode))
        why = path + " is not a regular file";
    else if (!ownedByAdministrator(fs))
        why = path + " is not owned by the administrator";
    else if (fs.st_mode & (S_IWGRP | S_IWOTH))
        why = path + " is writable by others";
    else if (size_t(fs.st_size) > maxSize)
        why = path + " is too large";
    if (!why.empty()) {
        ::close(fd);
        return fail(why);
    }
    contents.assign(size_t(fs.st_size), '\0');
    size_t got = 0;
    while (got < contents.size()) {
        ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    contents.resize(got);
    return true;
}

}  // namespace relm
