/*
 * Answers every question about the volumes from a fresh read of the property-list file, so the
 * process caches nothing. A reader holds the file lock just while it loads the dictionary; a
 * change loads, edits and writes back within one hold. The volume list is built from such a read,
 * and the path lookup runs over that list.
 */
#include "kvfs/KVFSVolumes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "kvfs/KVFSTesting.h"

namespace {

// Holds the table's lock for its life.
class TableLock {
  public:
    TableLock() {
        // The lock has a file of its own because each write replaces the table file, and a lock on
        // the old file would not stop those who open the new one.
        std::string path = KVFSVolumeTablePath() + ".lock";
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~TableLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The table under the lock; nothing when the file exists but is unreadable or malformed.
std::optional<FKDictionary> readLocked() {
    FKErrorPtr error;
    FKValue v = FKPropertyListReadFile(KVFSVolumeTablePath(), &error);
    if (v.isNone()) {
        // A missing file counts as an empty table, so the first write can succeed. Other read
        // errors stay apart, which keeps an update from overwriting a table it could not read.
        if (error && error->domain() == FKMorvoErrorDomain &&
            error->code() == FKFileReadNoSuchFileError)
            return FKDictionary();
        return std::nullopt;
    }
    if (!v.asDictionary()) return std::nullopt;
    return *v.asDictionary();
}

bool isAtOrBelow(const std::string& path, const std::string& mount) {
    // The root needs its own case: for "/usr" the last test below would look for a slash at index
    // 1 and find 'u'.
    if (mount == "/") return !path.empty() && path[0] == '/';
    std::string m = mount;
    while (m.size() > 1 && m.back() == '/') m.pop_back();
    if (path.compare(0, m.size(), m) != 0) return false;
    // The mount "/data" holds "/data" and "/data/x" but not "/database", where 'b' follows the
    // prefix.
    return path.size() == m.size() || path[m.size()] == '/';
}

}  // namespace

std::string KVFSVolumeTablePath() {
    return FKDevicePath("/var/db/kvfs/volumes.plist");
}

FKDictionary KVFSReadVolumeTable() {
    TableLock lock;
    return readLocked().value_or(FKDictionary());
}

// The callback runs with the lock held and must not call the reading functions: they open the lock
// file anew, and flock would make that descriptor wait for this one, even within one process.
bool KVFSUpdateVolumeTable(const std::function<bool(FKDictionary& table)>& change) {
    TableLock lock;
    if (!lock.held()) return false;
    auto table = readLocked();
    if (!table) return false;
    // Declining to write still counts as success, so a caller that needs the reason must record it
    // in the callback.
    if (!change(*table)) return true;
    return FKPropertyListWriteFile(KVFSVolumeTablePath(), FKValue(*table),
                                   FKPropertyListFormat::XML);
}

std::vector<KVFSVolumeInfo> KVFSListVolumes() {
    std::vector<KVFSVolumeInfo> out;
    for (const auto& [mount, v] : KVFSReadVolumeTable()) {
        if (!v.asDictionary() || mount.empty() || mount[0] != '/') continue;
        KVFSVolumeInfo info;
        info.mountPoint = mount;
        FKValue free = v.objectForKey("FreeSpace");
        if (free.isNumber()) info.freeSpace = free.unsignedIntegerValue();
        info.root = v.objectForKey("Root").boolValue();
        FKValue low = v.objectForKey("LowSpace");
        if (low.isString()) info.lowSpace = *low.asString();
        out.push_back(std::move(info));
    }
    return out;
}

// Answers the key as the table spells it, trailing slashes included, so it can be used to look the
// volume up again.
std::optional<std::string> KVFSMountPointForPath(const std::string& path) {
    std::optional<std::string> best;
    for (const auto& v : KVFSListVolumes())
        if (isAtOrBelow(path, v.mountPoint) && (!best || v.mountPoint.size() > best->size()))
            best = v.mountPoint;
    return best;
}

bool KVFSTestingWriteVolumes(const FKDictionary& table) {
    return KVFSUpdateVolumeTable([&](FKDictionary& t) {
        t = table;
        return true;
    });
}

FKDictionary KVFSTestingVolume(const std::string& mountPoint) {
    FKValue v = FKValue(KVFSReadVolumeTable()).objectForKey(mountPoint);
    return v.asDictionary() ? *v.asDictionary() : FKDictionary();
}
