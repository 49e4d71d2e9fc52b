/*
 * Reads a file into a string through the descriptor FKOpenAdministratorFile returns, refusing one
 * larger than the caller's limit.
 */
#include "relm/AdministratorFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fundra/FKExtension.h"

namespace relm {

bool readAdministratorFile(const std::string& path, size_t maxSize, std::string& contents,
                           std::string* error) {
    int fd = FKOpenAdministratorFile(path, error);
    if (fd < 0) return false;
    struct stat fs;
    if (::fstat(fd, &fs) != 0 || size_t(fs.st_size) > maxSize) {
        ::close(fd);
        if (error) *error = path + " is too large";
        return false;
    }
    contents.assign(size_t(fs.st_size), '\0');
    size_t got = 0;
    // One read may return less than asked; bytes appended after the fstat are ignored, keeping
    // contents within maxSize.
    while (got < contents.size()) {
        ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // Cuts the zero padding left if the file shrank meanwhile.
    contents.resize(got);
    return true;
}

}  // namespace relm
