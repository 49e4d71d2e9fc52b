#include "phrasio/metadata/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::phrasio {

RegularFileStatus ReadRegularFile(const std::string& path, size_t maxSize, std::string& text,
                                  FileIdentity* identity) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return RegularFileStatus::kMissing;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return RegularFileStatus::kMissing;
    }
    if (identity) {
        identity->device = status.st_dev;
        identity->inode = status.st_ino;
    }
    if (static_cast<unsigned long long>(status.st_size) > maxSize) {
        ::close(fd);
        return RegularFileStatus::kTooLarge;
    }
    // One byte more than the size tells a file that grew while it was read.
    text.resize(static_cast<size_t>(status.st_size) + 1);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done > maxSize) {
        text.clear();
        return RegularFileStatus::kTooLarge;
    }
    text.resize(done);
    return RegularFileStatus::kRead;
}

}  // namespace vesk::phrasio
