// File helpers: existence, directories with intermediates, enumeration, removal, moves, atomic
// writes and the per-user directories. Paths are real paths; map platform paths with
// FKDevicePath. Failures are errors of FKMorvoErrorDomain with the POSIX error underlying.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

enum FKSearchPathDirectory {
    FKLibraryDirectory = 5,
    FKCachesDirectory = 13,
    FKApplicationSupportDirectory = 14,
    FKItemReplacementDirectory = 99,
};

class FKFileManager {
  public:
    static std::shared_ptr<FKFileManager> defaultManager();

    // Follows symbolic links; isDirectory (when given) tells whether the item is a directory.
    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    // With intermediates an existing directory counts as success.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                               mode_t mode = 0755, FKErrorPtr* error = nullptr) const;
    // Removes a file, or a directory with everything in it (links are removed, not followed).
    // A missing item fails with FKFileNoSuchFileError.
    bool removeItemAtPath(const std::string& path, FKErrorPtr* error = nullptr) const;
    bool moveItemAtPath(const std::string& from, const std::string& to,
                        FKErrorPtr* error = nullptr) const;
    // Names directly in the directory, sorted, without "." and "..".
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(
        const std::string& path, FKErrorPtr* error = nullptr) const;
    // Every path below the directory, relative to it, parents before children, sorted within
    // each directory; links are listed but not followed. Depth is bounded (64 levels).
    std::optional<std::vector<std::string>> subpathsOfDirectoryAtPath(
        const std::string& path, FKErrorPtr* error = nullptr) const;

    // The user's directory below the device root ("/var/mobile/Library/Caches", ...); with
    // create, made when missing.
    std::optional<std::string> URLForDirectory(FKSearchPathDirectory directory, bool create,
                                               FKErrorPtr* error = nullptr) const;
};

// Reads a whole file of at most maxBytes. A missing file gives FKFileReadNoSuchFileError, a
// larger one FKFileReadTooLargeError.
std::optional<FKData> FKReadFile(const std::string& path, size_t maxBytes = 256u << 20,
                                 FKErrorPtr* error = nullptr);
// Writes a file atomically: a temporary file beside it, written in full, then renamed over the
// path. Missing parent directories are created. The file gets `mode`.
bool FKWriteFileAtomically(const std::string& path, const void* bytes, size_t length,
                           mode_t mode = 0644, FKErrorPtr* error = nullptr);
inline bool FKWriteFileAtomically(const std::string& path, const FKData& data, mode_t mode = 0644,
                                  FKErrorPtr* error = nullptr) {
    return FKWriteFileAtomically(path, data.data(), data.size(), mode, error);
}

// The per-user temporary directory below the device root, created when missing, with a
// trailing "/". After the system library's _set_user_dir_suffix it is that call's private
// temporary directory; otherwise, with a per-user directory suffix set here, the suffix names a
// sub-directory.
std::string FKTemporaryDirectory();
// The system library's _set_user_dir_suffix tells the framework its temporary directory here
// (an empty path forgets it).
void FKSetUserTemporaryDirectory(const std::string& path);
// The user's home directory below the device root ("/var/mobile").
std::string FKHomeDirectory();
// Sets the per-user directory suffix (the system library's per-user suffix call forwards
// here). Answers false for a suffix that cannot name a directory.
bool FKSetUserDirectorySuffix(const std::string& suffix);
