/*
 * Hands the whole list of stored items to a caller's function and, when that function reports a
 * change, replaces the file with the altered list. The process mutex comes first, then the
 * directory, then the file lock, and only then the read. Both locks are held until the write has
 * ended, so two read-change-write cycles that come through here cannot lose each other's items.
 */
#include "KeychainFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"

namespace guardra_internal {
namespace {

constexpr const char* kKeychainDirectory = "/var/Keychains";
constexpr const char* kKeychainFile = "/var/Keychains/guardra.keychain";
constexpr const char* kItemsKey = "items";
constexpr const char* kVersionKey = "version";
constexpr int64_t kVersion = 1;
constexpr size_t kMaxFileBytes = 32u << 20;

std::mutex& processLock() {
    static std::mutex m;
    return m;
}

// Makes the keychain directory (0700; its parents 0755) and answers its real path.
bool makeDirectory(std::string* directory) {
    *directory = FKDevicePath(kKeychainDirectory);
    std::string parent = directory->substr(0, directory->find_last_of('/'));
    auto fm = FKFileManager::defaultManager();
    if (!fm->createDirectoryAtPath(parent, true, 0755)) return false;
    if (::mkdir(directory->c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the directory's place fails here even if
    // it points to a directory.
    if (::lstat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Covers a directory that already existed with another mode, which mkdir leaves as it is.
    if ((st.st_mode & 0777) != 0700 && ::chmod(directory->c_str(), 0700) != 0) return false;
    return true;
}

class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        // Waits until the lock is free. A signal only restarts the wait; another failure leaves
        // fd_ at -1, which held() reports.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

OSStatus readItems(const std::string& path, FKArray* items) {
    FKErrorPtr error;
    std::optional<FKData> data = FKReadFile(path, kMaxFileBytes, &error);
    if (!data) {
        // No file yet counts as an empty keychain: items stays empty and the first add creates the
        // file.
        if (error && error->code() == FKFileReadNoSuchFileError) return errGvdSuccess;
        return errGvdIO;
    }
    FKValue root = FKPropertyListSerialization::propertyListWithData(*data);
    const FKArray* stored = root.objectForKey(kItemsKey).asArray();
    if (!root.isDictionary() || !stored) return errGvdDecode;
    // One malformed item rejects the whole file, and items is assigned only after the last check,
    // so the caller never gets part of a list.
    for (const FKValue& item : *stored) {
        if (!item.isDictionary() || !item.objectForKey(kGvdClass).isString() ||
            !item.objectForKey(kGvdValuePersistentRef).isData())
            return errGvdDecode;
    }
    *items = *stored;
    return errGvdSuccess;
}

}  // namespace

std::string keychainPath() {
    return FKDevicePath(kKeychainFile);
}

// The mutex is not recursive, so body must not call withKeychain again.
OSStatus withKeychain(bool write,
                      const std::function<OSStatus(FKArray& items, bool& changed)>& body) {
    std::lock_guard<std::mutex> guard(processLock());
    std::string directory;
    if (!makeDirectory(&directory)) return errGvdNotAvailable;
    std::string path = keychainPath();
    // The lock has a file of its own because a write replaces the keychain file, and a lock on the
    // replaced one would not hold back a process that opens the new one.
    FileLock lock(path + ".lock");
    if (!lock.held()) return errGvdNotAvailable;

    FKArray items;
    if (OSStatus status = readItems(path, &items); status != errGvdSuccess) return status;
    bool changed = false;
    OSStatus status = body(items, changed);
    // Edits that body made to items are dropped here if it failed, if write is false or if it left
    // changed false.
    if (status != errGvdSuccess || !write || !changed) return status;

    FKDictionary root{{kVersionKey, FKValue(kVersion)}, {kItemsKey, FKValue(std::move(items))}};
    std::optional<FKData> data = FKPropertyListSerialization::dataWithPropertyList(
        FKValue(std::move(root)), FKPropertyListFormat::Binary);
    if (!data) return errGvdParam;
    return FKWriteFileAtomically(path, *data, 0600) ? errGvdSuccess : errGvdIO;
}

}  // namespace guardra_internal
