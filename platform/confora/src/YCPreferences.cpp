/*
 * Keeps each preference set as a dictionary in memory that is loaded from its file, changed in
 * place and written back whole. The free functions check the handle and pass the work to the
 * class, which ties the dictionary to a signature of the file it was read from and to the
 * descriptor of a lock file. The expected order is lock, which reloads or compares signatures,
 * then edits, commit and unlock. Failures end in one record per thread, which a later success does
 * not clear.
 */
#include "confora/YCPreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKFileSignature.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

constexpr const char* kErrorDomain = "com.korvane.ConforaErrorDomain";
// The size limit passed to the file read: 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB.
constexpr size_t kMaxFileBytes = 16u << 20;

struct LastError {
    int status = kYCStatusOK;
    std::string detail;
};
thread_local LastError tLastError;

// Answers false so that a bool method can record and return in one statement. The detail is
// replaced even when none is given, so an old text never appears beside a new status.
bool fail(int status, std::string detail = {}) {
    tLastError.status = status;
    tLastError.detail = std::move(detail);
    return false;
}

}  // namespace

class YCPreferences {
  public:
    YCPreferences(std::string name, std::string path)
        : name_(std::move(name)), path_(std::move(path)) {}
    // Dropping the last reference gives the lock back, so a caller that returns early does not
    // keep others out.
    ~YCPreferences() { releaseLock(); }

    // Changes the dictionary and signature only once the outcome is known; a failed load leaves
    // both as they were.
    bool load() {
        // Taken before the read: if the file is replaced in between, the older signature is kept
        // and a later comparison reports a change instead of missing it.
        FKFileSignature stamp = FKFileSignature::ofPath(path_);
        if (!stamp.exists) {
            values_.clear();
            stamp_ = stamp;
            return true;
        }
        FKErrorPtr error;
        std::optional<FKData> data = FKReadFile(path_, kMaxFileBytes, &error);
        if (!data) {
            // The file can vanish between the signature and the read. That counts as a missing
            // file, not as an error.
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
        // A second open of the lock file would count as a different holder for flock, so a waiting
        // call would block on its own set forever.
        if (lockFd_ >= 0) return fail(kYCStatusLocked, "The preferences are already locked");
        std::string directory = path_.substr(0, path_.find_last_of('/'));
        FKErrorPtr error;
        if (!FKFileManager::defaultManager()->createDirectoryAtPath(directory, true, 0755, &error))
            return fail(kYCStatusAccessError, error ? error->localizedDescription() : directory);
        // The lock needs a file of its own because a commit replaces the preferences file, and a
        // lock on the replaced file would not stop those who open the new one. O_CLOEXEC keeps
        // programs started by exec from inheriting the lock.
        int fd = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fail(kYCStatusAccessError, std::strerror(errno));
        while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(err == EWOULDBLOCK ? kYCStatusLocked : kYCStatusFailed, std::strerror(err));
        }
        lockFd_ = fd;
        return true;
    }

    // Does nothing without a lock, so the destructor can call it at any time. The lock file stays
    // on disk: removing it would let two holders lock different files of the same name.
    void releaseLock() {
        if (lockFd_ < 0) return;
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
        lockFd_ = -1;
    }

    bool lock(bool wait) {
        if (!takeLock(wait)) return false;
        // A reload would discard the pending edits, so the file is only compared with the
        // signature. On a mismatch the lock is given back and the edits stay in memory.
        if (changed_) {
            if (!(FKFileSignature::ofPath(path_) == stamp_)) {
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
        // Only a lock taken here is released here, so a caller's own lock can span several
        // commits.
        bool ownLock = lockFd_ < 0;
        if (ownLock && !takeLock(true)) return false;
        std::optional<FKData> data = FKPropertyListSerialization::dataWithPropertyList(
            FKValue(values_), FKPropertyListFormat::Binary);
        FKErrorPtr error;
        bool ok = data && FKWriteFileAtomically(path_, *data, 0644, &error);
        // The new signature is taken while the lock is held, so a later lock does not mistake this
        // write for a foreign change. After a failed write the edits stay marked and can be
        // committed again.
        if (ok) {
            changed_ = false;
            stamp_ = FKFileSignature::ofPath(path_);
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
    // The file's state when it last matched the dictionary, set by a load or a successful commit.
    FKFileSignature stamp_;
    bool changed_ = false;
    // The locked descriptor, or -1 while this set does not hold the lock.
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
    // A missing key leaves the set unmarked, so the next lock still reloads the file.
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
    // For example, status 1004 with the detail "No value for Count" gives "No such key: No value
    // for Count".
    if (!tLastError.detail.empty()) text += ": " + tLastError.detail;
    return FKError::make(kErrorDomain, tLastError.status, text);
}
