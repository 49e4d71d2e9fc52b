// Directory clearing and walking with descriptor-relative calls only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fundra/DeviceRoot.h"
#include "reclaimo/ReclaimoFiles.h"

namespace {

// Deeper trees than this are left as they are rather than risking the stack.
constexpr int kMaxDepth = 256;

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Entry {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// The names in the directory (without "." and ".."); the descriptor stays open and unmoved.
std::vector<Entry> listDirectory(int fd) {
    std::vector<Entry> out;
    int copy = ::openat(fd, ".", kOpenDirectory);
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' &&
            (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        out.push_back({e->d_name, e->d_type});
    }
    ::closedir(dir);
    return out;
}

// Opens the sub-directory `name` of fd when it is a real directory on the device `dev`; -1
// otherwise (a link, another file system, gone).
int openSubdirectory(int fd, const char* name, dev_t dev) {
    int sub = ::openat(fd, name, kOpenDirectory);
    if (sub < 0) return -1;
    struct stat st;
    if (::fstat(sub, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev) {
        ::close(sub);
        return -1;
    }
    return sub;
}

bool isDirectoryEntry(int fd, const Entry& e, bool* known) {
    *known = true;
    if (e.type == DT_DIR) return true;
    if (e.type != DT_UNKNOWN) return false;
    struct stat st;
    if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *known = false;
        return false;
    }
    return S_ISDIR(st.st_mode);
}

void clear(int fd, dev_t dev, bool keepDirectories, int depth) {
    for (const Entry& e : listDirectory(fd)) {
        bool known;
        if (!isDirectoryEntry(fd, e, &known)) {
            if (known) ::unlinkat(fd, e.name.c_str(), 0);  // a file, a link (never its target)
            continue;
        }
        if (depth >= kMaxDepth) continue;
        int sub = openSubdirectory(fd, e.name.c_str(), dev);
        if (sub < 0) continue;  // another file system, or it changed under us
        clear(sub, dev, false, depth + 1);
        ::close(sub);
        if (!keepDirectories) ::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR);
    }
}

int openStart(const char* path, dev_t* dev) {
    if (!path) return -1;
    std::string real = FKDevicePath(path);
    int fd = ::open(real.c_str(), kOpenDirectory);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    *dev = st.st_dev;
    return fd;
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

using Visitor = std::function<bool(const std::string&, ReclaimoDirectoryEntry&)>;

bool walk(int fd, const std::string& path, dev_t dev, const Visitor& visitor, int depth) {
    for (const Entry& e : listDirectory(fd)) {
        bool known;
        ReclaimoDirectoryEntry entry;
        entry.isDirectory = isDirectoryEntry(fd, e, &known);
        if (!known) continue;  // gone since the listing
        entry.parentFd = fd;
        entry.name = e.name.c_str();
        std::string child = join(path, e.name);
        if (!visitor(child, entry)) return false;
        if (!entry.isDirectory || !entry.descend || depth >= kMaxDepth) continue;
        int sub = openSubdirectory(fd, e.name.c_str(), dev);
        if (sub < 0) continue;
        bool go = walk(sub, child, dev, visitor, depth + 1);
        ::close(sub);
        if (!go) return false;
    }
    return true;
}

}  // namespace

void nuke_dir(const char* path, int flag) {
    dev_t dev;
    int fd = openStart(path, &dev);
    if (fd < 0) return;
    clear(fd, dev, flag != 0, 0);
    ::close(fd);
}

void traverse_directory(const char* path, const Visitor& visitor) {
    dev_t dev;
    int fd = openStart(path, &dev);
    if (fd < 0) return;
    walk(fd, path, dev, visitor, 0);
    ::close(fd);
}
