/*
 * Wraps POSIX file calls in methods that return a bool or an optional and describe failures
 * through an optional error slot. The local helpers pass back errno values, which the public
 * functions map to error codes, with the POSIX error attached as the cause. Reading is bounded by
 * a size limit, and writing goes through a temporary file that is renamed into place. Home and
 * temporary directories are derived from device paths, with process-wide temporary settings kept
 * under a mutex.
 */
#include "fundra/FKFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "AtomicWrite.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManagerTesting.h"
#include "fundra/FKProcessShared.h"

namespace {

// Takes the error number as an argument, so callers must save errno before any call that could
// change it, such as close().
FKErrorPtr fileError(int64_t code, int err, const std::string& path, const std::string& what) {
    FKDictionary info;
    info[FKLocalizedDescriptionKey] = FKValue(what + " \"" + path + "\": " + std::strerror(err));
    info[FKFilePathErrorKey] = FKValue(path);
    info[FKUnderlyingErrorKey] = FKValue(FKObjectPtr(FKError::posix(err)));
    return FKError::errorWithDomain(FKMorvoErrorDomain, code, std::move(info));
}

int64_t readCode(int err) {
    switch (err) {
        case ENOENT:
        // A path that runs through a plain file, such as "/file/x", names nothing and counts as
        // missing.
        case ENOTDIR:
            return FKFileReadNoSuchFileError;
        case EACCES:
        case EPERM:
            return FKFileReadNoPermissionError;
        case EFBIG:
            return FKFileReadTooLargeError;
        default:
            return FKFileReadUnknownError;
    }
}

int64_t writeCode(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return FKFileWriteNoPermissionError;
        case ENAMETOOLONG:
        case EINVAL:
            return FKFileWriteInvalidFileNameError;
        case ENOENT:
            return FKFileNoSuchFileError;
        default:
            return FKFileWriteUnknownError;
    }
}

// "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Works from the nearest existing ancestor downwards: if only "/x" exists, "/x/y/z" creates "/x/y"
// and then "/x/y/z". A link to a directory counts as one. *err is set only when the result is
// false.
bool makeDirectories(const std::string& path, mode_t mode, int* err) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *err = ENOTDIR;
        return false;
    }
    std::string parent = parentOf(path);
    if (parent != path && parent != "." && parent != "/" && !makeDirectories(parent, mode, err))
        return false;
    // EEXIST is accepted because another thread or process may have created the directory since
    // the check above.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        *err = errno;
        return false;
    }
    return true;
}

// Empties a directory before removing it, since rmdir takes only empty ones. It stops at the first
// failure, and what was removed by then stays removed.
bool removeTree(const std::string& path, int* err, int depth) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a directory is unlinked and its target's contents
    // are kept.
    if (lstat(path.c_str(), &st) != 0) {
        *err = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        // The top item has depth 0, and directories below depth 256 are refused, which bounds the
        // recursion.
        if (depth > 256) {
            *err = ELOOP;
            return false;
        }
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            *err = errno;
            return false;
        }
        // The names are collected and the directory closed before descending, so one directory
        // stream is open at a time however deep the tree is.
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            // strcmp is non-zero for different strings, so this skips "." and "..", which would
            // lead the recursion back into itself.
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        }
        closedir(dir);
        for (const auto& n : names)
            if (!removeTree(path + "/" + n, err, depth + 1)) return false;
        if (rmdir(path.c_str()) != 0) {
            *err = errno;
            return false;
        }
        return true;
    }
    if (unlink(path.c_str()) != 0) {
        *err = errno;
        return false;
    }
    return true;
}

bool listDirectory(const std::string& path, std::vector<std::string>* names, int* err) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        *err = errno;
        return false;
    }
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names->push_back(e->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting by bytes makes the listing repeatable.
    std::sort(names->begin(), names->end());
    return true;
}

// Lists a directory before its contents, with paths relative to base: "a", "a/b", "c".
void walk(const std::string& base, const std::string& rel, int depth,
          std::vector<std::string>* out) {
    std::vector<std::string> names;
    int err = 0;
    // A subdirectory that cannot be listed, or lies too deep, is passed over without an error; its
    // own name is already in the output.
    if (depth > 64 || !listDirectory(rel.empty() ? base : base + "/" + rel, &names, &err)) return;
    for (const auto& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        out->push_back(r);
        struct stat st {};
        // Links are not followed, so a link to a parent directory cannot make the walk go round.
        if (lstat((base + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk(base, r, depth + 1, out);
    }
}

// Where this process's temporary directory is: read by any thread, also while the process
// exits, so never destroyed.
struct UserDirectories {
    std::mutex mutex;
    std::string suffix;     // below "/var/mobile/tmp"
    std::string temporary;  // an explicit directory, before the suffix
};
UserDirectories& userDirectories() {
    static FKNoDestroy<UserDirectories> directories;
    return directories.get();
}

}  // namespace

std::shared_ptr<FKFileManager> FKFileManager::defaultManager() {
    static const auto& manager = FKMakeProcessShared<FKFileManager>();
    return manager;
}

bool FKFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing. *isDirectory is left alone when
    // the result is false.
    if (stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FKFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, mode_t mode,
                                          FKErrorPtr* error) const {
    int err = 0;
    // With intermediates an existing directory is a success; without them mkdir fails on it with
    // EEXIST.
    if (intermediates) {
        if (makeDirectories(path, mode, &err)) return true;
    } else if (mkdir(path.c_str(), mode) == 0) {
        return true;
    } else {
        err = errno;
    }
    return FKSetError(error, fileError(writeCode(err), err, path, "Could not create directory"));
}

bool FKFileManager::removeItemAtPath(const std::string& path, FKErrorPtr* error) const {
    int err = 0;
    if (removeTree(path, &err, 0)) return true;
    int64_t code = err == ENOENT ? FKFileNoSuchFileError : writeCode(err);
    return FKSetError(error, fileError(code, err, path, "Could not remove"));
}

bool FKFileManager::moveItemAtPath(const std::string& from, const std::string& to,
                                   FKErrorPtr* error) const {
    struct stat st {};
    // rename would silently replace an existing file, so an existing target is refused first.
    // lstat makes a dangling link count as existing.
    if (lstat(to.c_str(), &st) == 0)
        return FKSetError(error,
                          fileError(FKFileWriteUnknownError, EEXIST, to, "Could not move to"));
    // rename cannot cross file systems; such a move is reported as an error and nothing is copied.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    int err = errno;
    int64_t code = err == ENOENT ? FKFileNoSuchFileError : writeCode(err);
    return FKSetError(error, fileError(code, err, from, "Could not move"));
}

std::optional<std::vector<std::string>> FKFileManager::contentsOfDirectoryAtPath(
    const std::string& path, FKErrorPtr* error) const {
    std::vector<std::string> names;
    int err = 0;
    if (!listDirectory(path, &names, &err)) {
        FKSetError(error, fileError(readCode(err), err, path, "Could not list directory"));
        return std::nullopt;
    }
    return names;
}

std::optional<std::vector<std::string>> FKFileManager::subpathsOfDirectoryAtPath(
    const std::string& path, FKErrorPtr* error) const {
    // This listing serves to report an error for the top directory, because walk() passes over
    // what it cannot list.
    if (!contentsOfDirectoryAtPath(path, error)) return std::nullopt;
    std::vector<std::string> out;
    walk(path, "", 0, &out);
    return out;
}

std::optional<std::string> FKFileManager::URLForDirectory(FKSearchPathDirectory directory,
                                                          bool create, FKErrorPtr* error) const {
    std::string home = FKHomeDirectory();
    std::string path;
    switch (directory) {
        case FKLibraryDirectory:
            path = home + "/Library";
            break;
        case FKCachesDirectory:
            path = home + "/Library/Caches";
            break;
        case FKApplicationSupportDirectory:
            path = home + "/Library/Application Support";
            break;
        case FKItemReplacementDirectory:
            // FKTemporaryDirectory() already ends in a slash.
            path = FKTemporaryDirectory() + "ItemReplacement";
            break;
        default:
            FKSetError(error, FKError::make(FKMorvoErrorDomain, FKFileReadUnknownError,
                                            "Unknown directory"));
            return std::nullopt;
    }
    // Without create the path is returned whether or not it exists.
    if (create && !createDirectoryAtPath(path, true, 0755, error)) return std::nullopt;
    return path;
}

// Treats the size from fstat as a first guess and reads to the end of the file, so a file that
// grows or reports size 0 is still read whole, up to maxBytes.
std::optional<FKData> FKReadFile(const std::string& path, size_t maxBytes, FKErrorPtr* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        FKSetError(error, fileError(readCode(err), err, path, "Could not read"));
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        FKSetError(error, fileError(FKFileReadUnknownError, err, path, "Could not read"));
        return std::nullopt;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        FKSetError(error, fileError(FKFileReadTooLargeError, EFBIG, path, "Too large to read"));
        return std::nullopt;
    }
    FKData data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file may have grown since fstat; read on, within the bound.
            if (data.size() >= maxBytes) {
                // One extra byte tells a file of exactly maxBytes from a longer one: with a limit
                // of 10, a 10-byte file is returned and an 11th byte is an error.
                char probe;
                ssize_t n = read(fd, &probe, 1);
                if (n > 0) {
                    close(fd);
                    FKSetError(error, fileError(FKFileReadTooLargeError, EFBIG, path,
                                                "Too large to read"));
                    return std::nullopt;
                }
                break;
            }
            // Doubling keeps the number of reads small. A 5000-byte file fills its buffer, grows
            // it to 10000 if the limit allows, reads 0 bytes and is cut back to 5000 below.
            data.resize(std::min(maxBytes, std::max<size_t>(data.size() * 2, 4096)));
        }
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close() may overwrite it.
            int err = errno;
            close(fd);
            FKSetError(error, fileError(FKFileReadUnknownError, err, path, "Could not read"));
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(got);
    return data;
}

bool FKWriteFileAtomically(const std::string& path, const void* bytes, size_t length, mode_t mode,
                           FKErrorPtr* error) {
    return fundra_internal::writeFileAtomically(path, bytes, length, mode, nullptr, nullptr, error);
}

// Prepares the whole file under a temporary name and then renames it, so a reader of path finds
// either the old contents or the new. The temporary file lies in the same directory because rename
// cannot cross file systems. mtime and written may be null.
bool fundra_internal::writeFileAtomically(const std::string& path, const void* bytes, size_t length,
                                          mode_t mode, const timespec* mtime, struct stat* written,
                                          FKErrorPtr* error) {
    int err = 0;
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // The parent directory is missing: create it and try once more.
        std::string dir = parentOf(path);
        if (!makeDirectories(dir, 0755, &err))
            return FKSetError(error,
                              fileError(writeCode(err), err, dir, "Could not create directory"));
        // mkostemp needs the trailing X characters again and may have changed them in the first
        // try.
        tmp = path + ".XXXXXX";
        fd = mkostemp(tmp.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        err = errno;
        return FKSetError(error, fileError(writeCode(err), err, path, "Could not write"));
    }
    const char* p = static_cast<const char*>(bytes);
    size_t left = length;
    bool ok = true;
    // write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and 6 are left.
    // Length 0 skips the loop and makes an empty file.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // fchmod is not subject to the umask, and doing it before the rename keeps the file from
    // appearing at path with another mode.
    if (ok && mode != 0600 && fchmod(fd, mode) != 0) err = errno, ok = false;  // made 0600
    if (ok && mtime) {
        // The first time is the access time, left as it is. This has to follow the writes, which
        // would change the modification time again.
        timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        if (futimens(fd, times) != 0) err = errno, ok = false;
    }
    // Taken after the mode and time are set, so *written includes both.
    if (ok && written && fstat(fd, written) != 0) err = errno, ok = false;
    // close() comes first in the condition so that it runs after a failure too, while the test of
    // ok keeps the earlier error. Some file systems report write errors only here.
    if (close(fd) != 0 && ok) err = errno, ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) err = errno, ok = false;
    if (!ok) {
        // Removes the temporary file; whatever was at path before is still there.
        unlink(tmp.c_str());
        return FKSetError(error, fileError(writeCode(err), err, path, "Could not write"));
    }
    return true;
}

std::string FKHomeDirectory() {
    return FKDevicePath("/var/mobile");
}

// The result ends in a slash, so callers can append a name directly. Failure to create the
// directory is not reported here; the path is returned regardless.
std::string FKTemporaryDirectory() {
    UserDirectories& d = userDirectories();
    std::string suffix;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // An explicit directory wins, and the suffix is then not used.
        if (!d.temporary.empty()) {
            int err = 0;
            makeDirectories(d.temporary, 0700, &err);
            return d.temporary + "/";
        }
        // Copying the suffix lets the default directory be created without holding the lock.
        suffix = d.suffix;
    }
    std::string path = FKDevicePath("/var/mobile/tmp");
    if (!suffix.empty()) path += "/" + suffix;
    int err = 0;
    makeDirectories(path, 0700, &err);
    return path + "/";
}

bool FKSetUserDirectorySuffix(const std::string& suffix) {
    // The suffix must be a single path component: a slash or ".." could lead out of the temporary
    // directory, and a null byte would cut the path short in system calls. A refused suffix leaves
    // the old one in place.
    if (suffix.empty() || suffix == "." || suffix == ".." ||
        suffix.find('/') != std::string::npos || suffix.find('\0') != std::string::npos ||
        suffix.size() > 200)
        return false;
    std::lock_guard<std::mutex> lock(userDirectories().mutex);
    userDirectories().suffix = suffix;
    return true;
}

// Clears the explicit directory too, so the next FKTemporaryDirectory() returns the default one.
void FKResetUserDirectorySuffix() {
    std::lock_guard<std::mutex> lock(userDirectories().mutex);
    userDirectories().suffix.clear();
    userDirectories().temporary.clear();
}

void FKSetUserTemporaryDirectory(const std::string& path) {
    // "/x/t//" becomes "/x/t", because FKTemporaryDirectory() adds its own slash. An empty path
    // ends the override.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::lock_guard<std::mutex> lock(userDirectories().mutex);
    userDirectories().temporary = p;
}
