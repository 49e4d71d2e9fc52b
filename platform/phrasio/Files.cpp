/*
 * Reads, writes and examines files through POSIX calls and reports failure by return value. Both
 * ReadFileToString forms end in ReadFileIntoRoom, which fills a reusable buffer. Writing goes
 * through a temporary file and a rename, so a reader sees the old content or the new, not a part.
 * RemoveStaleTemporaryFiles takes apart the names that WriteFileFromString builds, so the mark,
 * the process id and the six-character ending must change in both together.
 */
#include "phrasio/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace vesk::phrasio {

bool ReadFileToString(const std::string& path, std::string& text, uint64_t maxSize) {
    std::string_view content;
    if (!ReadFileIntoRoom(AT_FDCWD, path.c_str(), maxSize, text, content)) {
        text.clear();
        return false;
    }
    // The content already lies at the start of `text`, which served as the room, so cutting the
    // length is enough and nothing is copied.
    text.resize(content.size());
    return true;
}

bool ReadFileIntoRoom(int directoryFd, const char* path, uint64_t maxSize, std::string& room,
                      std::string_view& content) {
    content = {};
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int fd = ::openat(directoryFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    constexpr size_t kFirstRoom = 16 * 1024;
    if (room.size() < kFirstRoom) room.resize(kFirstRoom);
    bool ok = true;
    bool checked = false;
    uint64_t known = 0;  // the size the file had when it was checked
    size_t done = 0;
    for (;;) {
        // Reached only when the room is full. A 20000-byte file with a 16384-byte room and no
        // limit fills it, is checked, gets a room of max(32768, 20001) = 32768 bytes, and the next
        // read brings 3616 of the 16384 bytes asked for, which ends the loop.
        if (done == room.size()) {
            // As large as the room: worth asking what it is before reading on.
            if (!checked) {
                struct stat info {};
                if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                    static_cast<uint64_t>(info.st_size) > maxSize) {
                    ok = false;
                    break;
                }
                checked = true;
                known = static_cast<uint64_t>(info.st_size);
            }
            // The file may have grown past the limit since its size was checked.
            if (done > maxSize) {
                ok = false;
                break;
            }
            // Room for one byte more than the file had, which tells a file that grew.
            const uint64_t limit = maxSize == UINT64_MAX ? maxSize : maxSize + 1;
            const uint64_t next = std::max<uint64_t>(uint64_t{room.size()} * 2, known + 1);
            room.resize(static_cast<size_t>(std::min(next, limit)));
        }
        const size_t want = room.size() - done;
        // pread refuses what has no offsets (pipes, sockets, terminals).
        const ssize_t n = ::pread(fd, room.data() + done, want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
        // A regular file gives fewer bytes than asked only at its end.
        if (static_cast<size_t>(n) < want) break;
    }
    if (ok && done == 0) {
        // Empty, or a device with nothing to give.
        struct stat info {};
        ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }
    ::close(fd);
    // The room can be larger than the limit: with maxSize 100, a 200-byte file is read in one go
    // and refused only here.
    if (!ok || done > maxSize) return false;
    content = std::string_view(room.data(), done);
    return true;
}

void TrimReadRoom(std::string& room) {
    // Swapping with an empty string gives the memory back, which clear() need not do. Rooms up to
    // 1 MiB are kept.
    if (room.size() > (size_t{1} << 20)) std::string().swap(room);
}

std::string ReadFileToString(const std::string& path) {
    std::string text;
    ReadFileToString(path, text);
    return text;
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// The process id of a temporary file name "<name>.tmp-<pid>-XXXXXX"; 0 when it is not one.
pid_t TemporaryFileOwner(std::string_view name) {
    // The last mark counts, and a name must stand before it. "a.xml.tmp-1234-Ab12Cd" leaves
    // "1234-Ab12Cd": the dash is at 4, six characters follow, and the result is 1234.
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return 0;
    std::string_view rest = name.substr(mark + kTemporaryMark.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) return 0;
    pid_t pid = 0;
    for (const char c : rest.substr(0, dash)) {
        // Testing before the multiplication keeps the result at 1000000009 or less, within 32
        // bits.
        if (c < '0' || c > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

bool WriteFileFromString(const std::string& path, const std::string& text, uint64_t maxSize) {
    return text.size() <= maxSize && WriteFileFromString(path, text);
}

size_t RemoveStaleTemporaryFiles(const std::string& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const pid_t owner = TemporaryFileOwner(entry->d_name);
        // This process's own files stay, since another thread may be writing one.
        if (owner <= 0 || owner == ::getpid()) continue;
        // A process that still runs (or that this one may not signal) keeps its file.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        if (::unlinkat(::dirfd(stream), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(stream);
    return removed;
}

bool WriteFileFromString(const std::string& path, const std::string& text) {
    std::string temporary =
        path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-XXXXXX";
    // mkstemp fills in the six X in place and creates the file exclusively. It lies beside the
    // target because rename cannot cross file systems.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner only, so the mode is widened before the
    // rename.
    bool ok = written == text.size() && ::fchmod(fd, 0644) == 0;
    // close stands first so that it runs even after a failed write; its own error counts as a
    // failure too.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

int64_t GetFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool DeleteFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT;
}

bool CreateDir(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat info {};
    // An existing path settles the answer: a directory gives true, anything else false.
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    size_t slash = path.find_last_of('/');
    // Parents are made from the top down: "/a/b" first makes "/a", whose only slash is at 0, which
    // ends the recursion.
    if (slash != std::string::npos && slash > 0) {
        if (!CreateDir(path.substr(0, slash), mode)) return false;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    // Someone else may have created the directory since the first stat, and a path ending in a
    // slash was already made by the recursion.
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vesk::phrasio
