/*
 * Reads a file's creation time and converts it from Unix time to an FKDate.
 */
#include "fundra/FKFileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

std::optional<FKDate> FKFileCreationDate(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0) return std::nullopt;
    // statx may succeed on file systems without creation times; the mask tells.
    if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
    double seconds = double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) / 1e9;
    return FKDate(seconds - FKTimeIntervalSince1970);
}
