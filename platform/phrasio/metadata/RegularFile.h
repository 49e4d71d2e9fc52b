#pragma once

#include <string>
#include <string_view>

namespace vesk::phrasio {

// Identity of a file on this machine: its device and inode.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

enum class RegularFileStatus {
    kRead,      // the whole file is in `text`
    kMissing,   // nothing there, or not a regular file (directory, FIFO, device)
    kTooLarge,  // a regular file larger than the limit; `text` is empty
};

// Opens `path` without blocking and, when it is a regular file of at most `maxSize` bytes, reads
// it whole into `text`. `identity` (when given) is filled whenever a regular file was found.
RegularFileStatus ReadRegularFile(const std::string& path, size_t maxSize, std::string& text,
                                  FileIdentity* identity = nullptr);

// As ReadRegularFile, with a relative `path` resolved against the open directory `directoryFd`
// (AT_FDCWD: the working directory; an absolute `path` ignores it).
RegularFileStatus ReadRegularFileAt(int directoryFd, const char* path, size_t maxSize,
                                    std::string& text, FileIdentity* identity = nullptr);

// True when `path` (resolved as for ReadRegularFileAt) is a regular file holding exactly `text`.
// A file of another size is told apart by its size alone, without reading it.
bool RegularFileHolds(int directoryFd, const char* path, std::string_view text);

}  // namespace vesk::phrasio
