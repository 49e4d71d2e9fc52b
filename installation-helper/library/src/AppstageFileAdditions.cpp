// Atomic data writes and dictionary files of the installation library.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FKData+AppstageAdditions.h"
#include "FKDictionary+AppstageAdditions.h"
#include "ZTError.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKUUID.h"

namespace {

// Replaces files so that a reader opening the destination finds the old content or the new, not a
// part of either. The shorter ZT_writeAtomicallyToURL overloads lead to the one with a barrier
// flag, which prepares a temporary file with its metadata, syncs it and renames it over the
// destination. The metadata-matching form first takes mode, owner and protection class from the
// existing file. Dictionaries are turned into property-list data before a write begins.
constexpr const char* kProtectionClassAttribute = "user.com.korvane.protection-class";

FKErrorPtr posix(int err, const std::string& text) {
    return FKError::posix(err, text);
}

// Returns -1 when the attribute is missing or unreadable, the same value that tells the writer to
// set no class. Reading one byte less than the buffer keeps a terminating zero for atoi.
int readProtectionClass(int fd) {
    char value[16] = {};
    ssize_t n = ::fgetxattr(fd, kProtectionClassAttribute, value, sizeof value - 1);
    return n > 0 ? atoi(value) : -1;
}

}  // namespace

bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, int protectionClass, bool withBarrier,
                             FKErrorPtr* error) {
    if (!url) return FKSetError(error, posix(EINVAL, "No URL to write to"));
    // The item-replacement directory: a fresh directory beside the destination.
    std::string replacement = url->URLByDeletingLastPathComponent()->path() + "/.ZTReplace.XXXXXX";
    // mkdtemp fills in the X characters in place. The directory sits next to the destination so
    // that both are normally on one file system, which rename requires.
    if (::mkdtemp(replacement.data()) == nullptr) {
        return FKSetError(error, posix(errno, ZTFormat("mkdtemp failed for %s : %s", replacement,
                                                       strerror(errno))));
    }
    const std::string temp = replacement + "/" + FKUUID::UUID().UUIDString();
    const char* tempPath = temp.c_str();
    int fd = -1;
    // True while the temporary name exists and has to be unlinked; the cleanup after the lambda
    // relies on it.
    bool created = false;
    FKErrorPtr failure;
    // Run at once as a lambda so that each early return still reaches the common cleanup below.
    [&] {
        fd = ::open(tempPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            failure =
                protectionClass == -1
                    ? posix(errno, ZTFormat("open failed for %s : %s", tempPath, strerror(errno)))
                    : posix(errno, ZTFormat("open_dprotected_np failed for %s for class %d : %s",
                                            tempPath, protectionClass, strerror(errno)));
            return;
        }
        created = true;
        if (protectionClass != -1) {
            std::string value = std::to_string(protectionClass);
            // A file system without extended attributes answers ENOTSUP; the write then goes on
            // without a recorded class instead of failing.
            if (::fsetxattr(fd, kProtectionClassAttribute, value.data(), value.size(), 0) != 0 &&
                errno != ENOTSUP) {
                failure =
                    posix(errno, ZTFormat("open_dprotected_np failed for %s for class %d : %s",
                                          tempPath, protectionClass, strerror(errno)));
                return;
            }
        }
        // The mode given to open is reduced by the umask: 0666 under umask 022 creates 0644.
        // Setting it again gives the file the full requested mode.
        if (::fchmod(fd, mode) != 0) {
            failure = posix(errno, ZTFormat("Failed to set mode to 0%o for %s : %s", unsigned(mode),
                                            tempPath, strerror(errno)));
            return;
        }
        if (::fchown(fd, owner, group) != 0) {
            failure = posix(errno,
                            ZTFormat("Failed to set owner for %s : %s", tempPath, strerror(errno)));
            return;
        }
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            failure = posix(errno, ZTFormat("Failed to write %lu bytes to %s : %s",
                                            static_cast<unsigned long>(data.size()), tempPath,
                                            strerror(errno)));
            return;
        }
        // A short write, as on a disk that fills up, is not continued but reported as EIO, leaving
        // the destination as it was.
        if (size_t(written) != data.size()) {
            failure =
                posix(EIO, ZTFormat("write() returned %zd but we expected %lu when writing "
                                    "to %s",
                                    written, static_cast<unsigned long>(data.size()), tempPath));
            return;
        }
        // Both kinds of sync come before the rename, so the data is pushed out before the name
        // points to it. A failed sync is only logged and the replacement still goes ahead.
        if (withBarrier) {
            if (::fdatasync(fd) != 0) {
                ZTLogError("Failed to issue write barrier for %s : %s (%d)", tempPath,
                           strerror(errno), errno);
            }
        } else if (::fsync(fd) != 0) {
            ZTLogError("fsync failed for %s : %s (%d)", tempPath, strerror(errno), errno);
        }
        ::close(fd);
        // Keeps the cleanup from closing the descriptor twice, when its number might already
        // belong to a file opened by another thread.
        fd = -1;
        if (::rename(tempPath, url->fileSystemRepresentation()) != 0) {
            failure = posix(errno, ZTFormat("Failed to rename %s to %s : %s", tempPath, url->path(),
                                            strerror(errno)));
            return;
        }
        // The temporary name is gone after the rename, so there is nothing left to unlink.
        created = false;
    }();
    if (fd >= 0) ::close(fd);
    // Has to happen before rmdir, which removes only an empty directory.
    if (created) ::unlink(tempPath);
    ::rmdir(replacement.c_str());
    return failure ? FKSetError(error, failure) : true;
}

bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, int protectionClass, FKErrorPtr* error) {
    return ZT_writeAtomicallyToURL(data, url, mode, owner, group, protectionClass, false, error);
}

// Passes -1, so no protection class is recorded on the new file.
bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, FKErrorPtr* error) {
    return ZT_writeAtomicallyToURL(data, url, mode, owner, group, -1, false, error);
}

// The destination must already exist, since its metadata is the model; a missing file ends in an
// open error. A symbolic link as the last path component is refused too.
bool ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(const FKData& data, const FKURLPtr& url,
                                                        FKErrorPtr* error) {
    int fd = ::open(url->fileSystemRepresentation(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return FKSetError(
            error, posix(errno, ZTFormat("open failed for %s : %s", url->path(), strerror(errno))));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno before the message is built.
        int err = errno;
        ::close(fd);
        return FKSetError(
            error, posix(err, ZTFormat("fstat failed for %s : %s", url->path(), strerror(err))));
    }
    int protectionClass = readProtectionClass(fd);
    ::close(fd);
    // The mask drops the file type bits and keeps the permissions: 0100644 becomes 0644.
    return ZT_writeAtomicallyToURL(data, url, uint16_t(st.st_mode & 07777), st.st_uid, st.st_gid,
                                   protectionClass, false, error);
}

FKValue ZT_dictionaryWithContentsOfURL(const FKURLPtr& url, uint64_t, FKErrorPtr* error) {
    // A null URL gives an empty result without touching the error slot.
    if (!url) return FKValue();
    auto data = FKReadFile(url->path(), 64u << 20, error);
    if (!data) return FKValue();
    FKValue value = FKPropertyListSerialization::propertyListWithData(*data, nullptr, error);
    if (value.isNone()) return value;
    // A property list may have an array or a string at its root; that parses well but is refused
    // here with an error.
    if (!value.isDictionary()) {
        FKSetError(error, FKError::errorWithDomain(FKMorvoErrorDomain, 2048));
        return FKValue();
    }
    return value;
}

// Uses mode 0644 whatever the existing file has; the metadata-matching form below keeps the
// current mode and owner.
bool ZT_writeToURL(const FKValue& dictionary, const FKURLPtr& url, FKPropertyListFormat format,
                   uint64_t, FKErrorPtr* error) {
    auto data = FKPropertyListSerialization::dataWithPropertyList(dictionary, format, error);
    if (!data) return false;
    return FKWriteFileAtomically(url->path(), *data, 0644, error);
}

bool ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(const FKValue& dictionary,
                                                        const FKURLPtr& url,
                                                        FKPropertyListFormat format,
                                                        FKErrorPtr* error) {
    // Serialising first means that a dictionary which cannot be encoded leaves the existing file
    // untouched.
    auto data = FKPropertyListSerialization::dataWithPropertyList(dictionary, format, error);
    if (!data) return false;
    return ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(*data, url, error);
}
