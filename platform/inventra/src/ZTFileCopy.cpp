/*
 * Copies one file or symbolic link between open directories, and metadata between open
 * descriptors, answering 0 or an errno value. ZTCopyEntryAt recreates links itself; for a regular
 * file it runs copyData, then ZTCopyMetadata, and deletes the new file if either fails.
 */
#include "inventra/ZTFileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Closes its descriptor on scope exit, so early returns need no cleanup; -1 means none is held.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int copyData(int src, int dst, bool clone) {
    if (clone && ::ioctl(dst, FICLONE, src) == 0) return 0;
    for (;;) {
        // Null offsets make the call advance both descriptors' own positions, so if it stops being
        // usable partway, the read and write loop below carries on from the same place.
        ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, 1 << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return errno;
        }
        break;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(src, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take less than asked: of 65536 bytes, 40000 may go first and 25536 on the
        // next turn.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(dst, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

int copyXattrs(int src, int dst) {
    ssize_t size = ::flistxattr(src, nullptr, 0);
    if (size <= 0) return 0;
    std::vector<char> names(size_t(size) + 1);
    size = ::flistxattr(src, names.data(), names.size());
    if (size < 0) return errno;
    std::vector<char> value;
    for (ssize_t i = 0; i < size;) {
        const char* name = names.data() + i;
        // Names lie end to end, each closed by a zero byte: "user.a" and "user.bc" take 7 and 8
        // bytes, so i goes 0, 7, 15 and stops.
        i += ssize_t(strlen(name)) + 1;
        ssize_t len = ::fgetxattr(src, name, nullptr, 0);
        if (len < 0) continue;
        // The extra byte keeps the size above zero for an empty value; size zero would only ask
        // for the length again.
        value.resize(size_t(len) + 1);
        len = ::fgetxattr(src, name, value.data(), value.size());
        if (len < 0) continue;
        if (::fsetxattr(dst, name, value.data(), size_t(len), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

int ZTCopyMetadata(int src, int dst) {
    struct stat st;
    if (::fstat(src, &st) != 0) return errno;
    // Owner comes before mode because changing the owner can clear the set-id bits. EPERM is
    // tolerated so that unprivileged callers can still copy.
    if (::fchown(dst, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
    if (!S_ISLNK(st.st_mode) && ::fchmod(dst, st.st_mode & 07777) != 0) return errno;
    if (int err = copyXattrs(src, dst)) return err;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(dst, times) != 0) return errno;
    return 0;
}

int ZTCopyEntryAt(int srcDir, const char* srcName, int dstDir, const char* dstName, bool clone) {
    struct stat st;
    if (::fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
        // Some file systems report size 0 for a link, hence the 4095 fallback. The extra byte
        // holds the terminator, which readlinkat does not write.
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = ::readlinkat(srcDir, srcName, target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[size_t(n)] = '\0';
        if (::symlinkat(target.data(), dstDir, dstName) != 0) return errno;
        if (::fchownat(dstDir, dstName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno != EPERM) {
            return errno;
        }
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(dstDir, dstName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) return ENOTSUP;
    Fd in{::openat(srcDir, srcName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return errno;
    // O_EXCL refuses an existing name, so the unlink below can only hit a file made here. Mode
    // 0600 keeps it private until the metadata is copied.
    Fd out{::openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return errno;
    int err = copyData(in.fd, out.fd, clone);
    if (err == 0) err = ZTCopyMetadata(in.fd, out.fd);
    if (err != 0) ::unlinkat(dstDir, dstName, 0);
    return err;
}
