#include "phrasio/metadata/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::phrasio {

namespace {

// Opens `path` for reading without blocking; -1 when it cannot be opened.
int OpenForReading(int directoryFd, const char* path) {
    return ::openat(directoryFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Reads up to `size` bytes into `buffer`; the count read (short only at the end of the file or
// on an error). A read that comes back short once `expected` bytes are in ends it: the file
// ended there (no need to ask once more only to be told so).
size_t ReadUpTo(int fd, char* buffer, size_t size, size_t expected) {
    size_t done = 0;
    while (done < size) {
        const size_t want = size - done;
        ssize_t n = ::read(fd, buffer + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want && done >= expected) break;
    }
    return done;
}

}  // namespace

RegularFileStatus ReadRegularFile(const std::string& path, size_t maxSize, std::string& text,
                                  FileIdentity* identity) {
    return ReadRegularFileAt(AT_FDCWD, path.c_str(), maxSize, text, identity);
}

RegularFileStatus ReadRegularFileAt(int directoryFd, const char* path, size_t maxSize,
                                    std::string& text, FileIdentity* identity) {
    text.clear();
    int fd = OpenForReading(directoryFd, path);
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
    const size_t done = ReadUpTo(fd, text.data(), text.size(), text.size() - 1);
    ::close(fd);
    if (done > maxSize) {
        text.clear();
        return RegularFileStatus::kTooLarge;
    }
    text.resize(done);
    return RegularFileStatus::kRead;
}

bool RegularFileHolds(int directoryFd, const char* path, std::string_view text) {
    int fd = OpenForReading(directoryFd, path);
    if (fd < 0) return false;
    struct stat status {};
    bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<unsigned long long>(status.st_size) == text.size();
    // Compared piece by piece, so that no copy of the file is kept.
    char buffer[16 * 1024];
    for (size_t at = 0; same && at < text.size(); at += sizeof buffer) {
        const size_t want = std::min(sizeof buffer, text.size() - at);
        same = ReadUpTo(fd, buffer, want, want) == want &&
               std::memcmp(buffer, text.data() + at, want) == 0;
    }
    ::close(fd);
    return same;
}

}  // namespace vesk::phrasio
