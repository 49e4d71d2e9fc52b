#pragma once

#include <string>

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

}  // namespace vesk::phrasio
