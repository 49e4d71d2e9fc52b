#include "confora/YCPreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

constexpr const char* kErrorDomain = "com.korvane.ConforaErrorDomain";
constexpr size_t kMaxFileBytes = 16u << 20;

struct LastError {
    int status = kYCStatusOK;
    std::string detail;
};
thread_local LastError tLastError;

bool fail(int status, std::string detail = {}) {
    tLastError.status = status;
    tLastError.detail = std::move(detail);
    return false;
}

struct FileStamp {
    bool exists = false;
    timespec mtime{};
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && inode == o.inode && size == o.size;
    }
};

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    FileStamp stamp;
    if (::stat(path.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.mtime = st.st_mtim;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
    }
    return stamp;
}

}  // namespace

class YCPreferences {
  public:
    YCPreferences(std::string name, std::string path)
        : name_(std::move(name)), path_(std::move(path)) {}
    ~YCPreferences() { releaseLock(); }

    bool load() {
        FileStamp stamp = stampOf(path_);
        if (!stamp.exists) {
            values_.clear();
            stamp_ = stamp;
            return true;
        }
        FKErrorPtr error;
        std::optional<FKData> data = FKReadFile(path_, kMaxFileBytes, &error);
        if (!data) {
            if (error && error->code() == FKFileReadNoSuchFileError) {
                values_.clear();
                stamp_ = {};
                return true;
            }
            return fail(kYCStatusAccessError, error ? error->localizedDescription() : path_);
        }
        FKValue root = FKPropertyListSerialization::propertyListWithData(*data);
        if (!root.isDictionary())
            return fail(kYCStatusFailed, "The preferences file " + path_ + " is not a dictionary");
        values_ = *root.asDictionary();
        stamp_ = stamp;
        return true;
    }

    bool takeLock(bool wait) {
        if (lockFd_ >= 0) return fail(kYCStatusLocked, "The preferences are already locked");
        std::string directory = path_.substr(0, path_.find_last_of('/'));
        FKErrorPtr error;
        if (!FKFileManager::defaultManager()->createDirectoryAtPath(directory, true, 0755, &error))
            return fail(kYCStatusAccessError, error ? error->localizedDescription() : directory);
        int fd = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fail(kYCStatusAccessError, std::strerror(errno));
        while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(err == EWOULDBLOCK ? kYCStatusLocked : kYCStatusFailed, std::strerror(err));
        }
        lockFd_ = fd;
        return true;
    }

    void releaseLock() {
        if (lockFd_ < 0) return;
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
        lockFd_ = -1;
    }

    bool lock(bool wait) {
        if (!takeLock(wait)) return false;
        if (changed_) {
            if (!(stampOf(path_) == stamp_)) {
                releaseLock();
                return fail(kYCStatusStale, "The preferences file changed since it was read");
            }
            return true;
        }
        if (!load()) {
            releaseLock();
            return false;
        }
        return true;
    }

    bool commit() {
        bool ownLock = lockFd_ < 0;
        if (ownLock && !takeLock(true)) return false;
        std::optional<FKData> data = FKPropertyListSerialization::dataWithPropertyList(
            FKValue(values_), FKPropertyListFormat::Binary);
        FKErrorPtr error;
        bool ok = data && FKWriteFileAtomically(path_, *data, 0644, &error);
        if (ok) {
            changed_ = false;
            stamp_ = stampOf(path_);
        }
        if (ownLock) releaseLock();
        if (!ok)
            return fail(kYCStatusFailed, error ? error->localizedDescription() : "write failed");
        return true;
    }

    bool unlock() {
        if (lockFd_ < 0) return fail(kYCStatusNeedLock, "The preferences are not locked");
        releaseLock();
        return true;
    }

    FKDictionary& values() { return values_; }
    void markChanged() { changed_ = true; }

  private:
    std::string name_;
    std::string path_;
    FKDictionary values_;
    FileStamp stamp_;
    bool changed_ = false;
    int lockFd_ = -1;
};

YCPreferencesRef YCPreferencesCreate(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty() || path.back() == '/') {
        fail(kYCStatusInvalidArgument, "A preferences set needs a client name and a file path");
        return nullptr;
    }
    auto prefs = std::make_shared<YCPreferences>(name, FKDevicePath(path));
    if (!prefs->load()) return nullptr;
    return prefs;
}

FKValue YCPreferencesGetValue(const YCPreferencesRef& prefs, const std::string& key) {
    if (!prefs) {
        fail(kYCStatusInvalidArgument);
        return {};
    }
    auto it = prefs->values().find(key);
    if (it == prefs->values().end()) {
        fail(kYCStatusNoKey);
        return {};
    }
    return it->second;
}

bool YCPreferencesSetValue(const YCPreferencesRef& prefs, const std::string& key,
                           const FKValue& value) {
    if (!prefs || key.empty() || !value.isPropertyList())
        return fail(kYCStatusInvalidArgument, "The value is not a property-list value");
    prefs->values()[key] = value;
    prefs->markChanged();
    return true;
}

bool YCPreferencesRemoveValue(const YCPreferencesRef& prefs, const std::string& key) {
    if (!prefs) return fail(kYCStatusInvalidArgument);
    if (prefs->values().erase(key) == 0) return fail(kYCStatusNoKey, "No value for " + key);
    prefs->markChanged();
    return true;
}

bool YCPreferencesRemoveAllValues(const YCPreferencesRef& prefs) {
    if (!prefs) return fail(kYCStatusInvalidArgument);
    prefs->values().clear();
    prefs->markChanged();
    return true;
}

bool YCPreferencesLock(const YCPreferencesRef& prefs, bool wait) {
    if (!prefs) return fail(kYCStatusInvalidArgument);
    return prefs->lock(wait);
}

bool YCPreferencesCommitChanges(const YCPreferencesRef& prefs) {
    if (!prefs) return fail(kYCStatusInvalidArgument);
    return prefs->commit();
}

bool YCPreferencesUnlock(const YCPreferencesRef& prefs) {
    if (!prefs) return fail(kYCStatusInvalidArgument);
    return prefs->unlock();
}

int YCError() {
    return tLastError.status;
}

const char* YCErrorString(int status) {
    switch (status) {
        case kYCStatusOK:
            return "Success!";
        case kYCStatusInvalidArgument:
            return "Invalid argument";
        case kYCStatusAccessError:
            return "Permission denied";
        case kYCStatusNoKey:
            return "No such key";
        case kYCStatusLocked:
            return "Preferences already locked";
        case kYCStatusNeedLock:
            return "Lock required for this operation";
        case kYCStatusStale:
            return "Configuration daemon session active";
        default:
            return "Failed!";
    }
}

FKErrorPtr YCCopyLastError() {
    if (tLastError.status == kYCStatusOK) return nullptr;
    std::string text = YCErrorString(tLastError.status);
    if (!tLastError.detail.empty()) text += ": " + tLastError.detail;
    return FKError::make(kErrorDomain, tLastError.status, text);
}
