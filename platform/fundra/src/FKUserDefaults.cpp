/*
 * Keeps preferences in one property list file per suite, guarded between threads by a mutex and
 * between processes by a lock file. Suites come from a process-wide map, so handles with the same
 * name share one cache. Reads reload that cache when the file's signature has changed. Writes take
 * the mutex, then the file lock, refresh, edit a copy, replace the file and only then adopt the
 * new contents. Failures are reported by return value, with details kept in lastError.
 */
#include "fundra/FKUserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "AtomicWrite.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKFileSignature.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

// What identifies one version of a suite file. Writers give every new version a modification
// time later than the one it replaces (file times are coarse and inode numbers are reused), so
// that quick successive writes never look alike.
// The modification time for a new version: now, or just after `after` when the clock has not
// moved past it.
timespec nextModificationTime(int64_t afterSec, int64_t afterNsec) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec > afterSec || (now.tv_sec == afterSec && now.tv_nsec > afterNsec)) return now;
    timespec t{static_cast<time_t>(afterSec), static_cast<long>(afterNsec + 1)};
    // Carries into the seconds: 10 s and 999999999 ns plus one becomes 11 s and 0 ns.
    if (t.tv_nsec >= 1000000000) t.tv_sec += 1, t.tv_nsec = 0;
    return t;
}

enum class LoadState {
    Readable,    // missing or parsed: writes may replace it
    Corrupt,     // exists but cannot be parsed: reads empty, a write replaces it
    Unreadable,  // exists but cannot be read: reads empty, writes are refused
};

// The name becomes a single path component, so separators and the dot names are refused; a NUL
// would cut the path short in system calls. The 200-byte limit leaves room for the ".plist" and
// ".lock" endings.
bool validSuiteName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 200 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string pathForSuite(const std::string& name) {
    return FKDevicePath("/Library/Preferences/" + name + ".plist");
}

}  // namespace

// State shared by the handles on one suite; everything except name is guarded by mutex. modify,
// removeFile and snapshot lock it themselves, so they must not be called with it held, as
// std::mutex is not recursive.
struct FKUserDefaults::Suite {
    explicit Suite(std::string n) : name(std::move(n)) {}

    const std::string name;
    std::mutex mutex;
    std::string path;  // resolved at each refresh: the device root is read from the environment
    // Holds a dictionary in every load state, empty if need be, so callers dereference
    // asDictionary without a check.
    FKValue values = FKValue(FKDictionary{});
    // Identifies the file version that values came from.
    FKFileSignature signature;
    bool loaded = false;
    LoadState state = LoadState::Readable;
    FKErrorPtr lastError;
    // Stays open between uses and is reused while lockPid and lockPath still match.
    int lockFd = -1;
    pid_t lockPid = 0;
    std::string lockPath;

    // Brings the cached contents up to date with the file; mutex held.
    // The device root may change (tests give each case its own): follow it.
    void updatePath() {
        std::string p = pathForSuite(name);
        if (p != path) {
            path = std::move(p);
            loaded = false;
        }
    }

    // The signature is taken before reading and compared again afterwards, so contents are not
    // accepted under the wrong version. After three changes in a row the last load stands, but
    // under its older signature, so a later refresh sees the difference and reads again.
    void refreshLocked() {
        updatePath();
        for (int attempt = 0; attempt < 3; ++attempt) {
            FKFileSignature sig = currentSignature();
            if (loaded && sig == signature) return;
            load(sig);
            if (currentSignature() == sig) return;  // else it changed while being read: again
        }
    }

    FKFileSignature currentSignature() { return FKFileSignature::ofPath(path); }

    // The latest modification time a version of the file had, kept in the lock file across a
    // removal; file lock held.
    void rememberModificationTime(int64_t sec, int64_t nsec) {
        int64_t t[2] = {sec, nsec};
        if (pwrite(lockFd, t, sizeof t, 0) != sizeof t) {
            // Only a later write within the same clock tick could then look unchanged.
        }
    }
    // Leaves the outputs untouched when the lock file has no complete record, as when it was just
    // created.
    void rememberedModificationTime(int64_t* sec, int64_t* nsec) {
        int64_t t[2] = {0, 0};
        if (pread(lockFd, t, sizeof t, 0) == sizeof t) *sec = t[0], *nsec = t[1];
    }

    void load(const FKFileSignature& sig) {
        signature = sig;
        // Set before the read, so a failed read also leaves a definite, empty result and is not
        // repeated while the signature stays the same.
        loaded = true;
        values = FKValue(FKDictionary{});
        state = LoadState::Readable;
        if (!sig.exists) return;
        FKErrorPtr err;
        FKValue v = FKPropertyListReadFile(path, &err);
        if (v && v.isDictionary()) return void(values = v);
        // A file whose root is, say, an array parses correctly but gets the corrupt code here, so
        // a later write may replace it.
        if (v) {
            err = FKError::make(FKMorvoErrorDomain, FKPropertyListReadCorruptError,
                                "The preference file \"" + path + "\" does not hold a dictionary");
        }
        lastError = err;
        bool corrupt = err && err->domain() == FKMorvoErrorDomain &&
                       err->code() == FKPropertyListReadCorruptError;
        if (!corrupt && err && err->code() == FKFileReadNoSuchFileError) {
            // The empty signature makes the cache stand for a missing file, and state remains
            // Readable so that a write can create it again.
            signature = FKFileSignature{};  // removed meanwhile
            return;
        }
        state = corrupt ? LoadState::Corrupt : LoadState::Unreadable;
    }

    // Takes the cross-process lock; mutex held. Answers false (with lastError) when it cannot.
    bool lockFile() {
        // The lock needs a file of its own: removeFile unlinks the preference file, and a lock on
        // an unlinked file would not exclude a process that creates a new one.
        std::string lp = path + ".lock";
        // An flock belongs to the open file description, which a forked child shares with its
        // parent, so through an inherited descriptor both would hold the same lock.
        if (lockFd >= 0 && (lockPid != getpid() || lp != lockPath)) {
            if (lockPid == getpid()) close(lockFd);
            lockFd = -1;  // inherited through fork: the lock must be our own
        }
        if (lockFd < 0) {
            std::string dir = path.substr(0, path.find_last_of('/'));
            if (!FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0755,
                                                                        &lastError))
                return false;
            lockFd = open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lockFd < 0) {
                lastError = FKError::make(FKMorvoErrorDomain, FKFileWriteUnknownError,
                                          "Could not open the preference lock \"" + lp + "\"",
                                          FKError::posix(errno));
                return false;
            }
            lockPid = getpid();
            lockPath = lp;
        }
        // Waits without a timeout while the mutex is held, so a slow holder in another process
        // also delays this suite's readers here.
        while (flock(lockFd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            lastError = FKError::make(FKMorvoErrorDomain, FKFileWriteUnknownError,
                                      "Could not lock the preference file \"" + path + "\"",
                                      FKError::posix(errno));
            return false;
        }
        return true;
    }

    void unlockFile() {
        if (lockFd >= 0) flock(lockFd, LOCK_UN);
    }

    // Read-modify-write under the file lock. change edits the dictionary and answers whether it
    // changed anything.
    template <class Change>
    bool modify(Change change) {
        // The mutex comes first because it guards lockFd, and because threads sharing that one
        // descriptor would not exclude each other through flock.
        std::lock_guard<std::mutex> guard(mutex);
        updatePath();
        if (!lockFile()) return false;
        // Must follow lockFile, so that the edit starts from what the previous lock holder wrote
        // and does not undo it.
        refreshLocked();
        if (state == LoadState::Unreadable) {
            unlockFile();
            lastError = FKError::make(
                FKMorvoErrorDomain, FKFileWriteNoPermissionError,
                "The preference file \"" + path + "\" cannot be read, so it is not replaced",
                lastError);
            return false;
        }
        // The edit is made on a copy, so if writing fails the cache still matches the file on
        // disk.
        FKDictionary dict = *values.asDictionary();
        // A change that alters nothing succeeds without writing, which also leaves a corrupt file
        // as it is.
        if (!change(dict)) {
            unlockFile();
            return true;
        }
        FKValue next(std::move(dict));
        FKErrorPtr err;
        auto data = FKPropertyListSerialization::dataWithPropertyList(
            next, FKPropertyListFormat::Binary, &err);
        int64_t afterSec = signature.mtimeSec, afterNsec = signature.mtimeNsec;
        // With no file to compare against, the time recorded by removeFile is used. If the removed
        // file had 50 s and the clock still reads 50 s, the new one gets 50 s and 1 ns.
        if (!signature.exists) rememberedModificationTime(&afterSec, &afterNsec);
        timespec mtime = nextModificationTime(afterSec, afterNsec);
        struct stat written {};
        if (!data || !fundra_internal::writeFileAtomically(path, data->data(), data->size(), 0600,
                                                           &mtime, &written, &err)) {
            unlockFile();
            lastError = err;
            return false;
        }
        // Taking over the signature of the file just written spares the next refresh from reading
        // back what is already in memory.
        signature = FKFileSignature::of(written);
        values = std::move(next);
        state = LoadState::Readable;
        loaded = true;
        unlockFile();
        return true;
    }

    bool removeFile() {
        std::lock_guard<std::mutex> guard(mutex);
        updatePath();
        if (!lockFile()) return false;
        bool ok = true;
        // Taken before unlink, since the modification time cannot be read from the path
        // afterwards.
        FKFileSignature before = currentSignature();
        // A file that is already missing counts as removed.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            lastError = FKError::make(FKMorvoErrorDomain, FKFileWriteNoPermissionError,
                                      "Could not remove the preference file \"" + path + "\"",
                                      FKError::posix(errno));
            ok = false;
        }
        if (before.exists) rememberModificationTime(before.mtimeSec, before.mtimeNsec);
        loaded = false;
        refreshLocked();
        unlockFile();
        return ok;
    }

    // The result stays valid after the mutex is released: the dictionary is shared and constant,
    // and later loads or writes replace it instead of editing it.
    FKValue snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        refreshLocked();
        return values;
    }
};

namespace {
std::mutex gSuitesMutex;

// Entries are added but never erased, so a name keeps one Suite, and with it one mutex and one
// cache, for as long as the map exists.
std::shared_ptr<FKUserDefaults::Suite> suiteNamed(const std::string& name) {
    static FKNoDestroy<std::unordered_map<std::string, std::shared_ptr<FKUserDefaults::Suite>>>
        suites;
    std::lock_guard<std::mutex> lock(gSuitesMutex);
    auto& s = suites.get()[name];
    if (!s) s = std::make_shared<FKUserDefaults::Suite>(name);
    return s;
}

std::string standardSuiteName() {
    std::string n = program_invocation_short_name;
    // The program's short name may be unusable as a suite name, for instance when longer than 200
    // bytes; a fixed name then takes its place.
    return validSuiteName(n) ? n : std::string("nerith");
}
}  // namespace

std::shared_ptr<FKUserDefaults> FKUserDefaults::standardUserDefaults() {
    return std::shared_ptr<FKUserDefaults>(new FKUserDefaults(suiteNamed(standardSuiteName())));
}

std::shared_ptr<FKUserDefaults> FKUserDefaults::initWithSuiteName(const std::string& suiteName) {
    if (suiteName.empty()) return standardUserDefaults();
    if (!validSuiteName(suiteName)) return nullptr;
    return std::shared_ptr<FKUserDefaults>(new FKUserDefaults(suiteNamed(suiteName)));
}

const std::string& FKUserDefaults::suiteName() const {
    return suite_->name;
}
std::string FKUserDefaults::filePath() const {
    return pathForSuite(suite_->name);
}

// The typed getters below go through here, so each call checks the file again and two calls in a
// row may see different versions.
FKValue FKUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> guard(suite_->mutex);
    suite_->refreshLocked();
    return suite_->values.objectForKey(key);
}

std::optional<std::string> FKUserDefaults::stringForKey(const std::string& key) const {
    FKValue v = objectForKey(key);
    if (auto s = v.asString()) return *s;
    // Booleans count as numbers, so a stored true is returned as "1".
    if (v.isNumber()) return v.description();
    return std::nullopt;
}

std::optional<FKData> FKUserDefaults::dataForKey(const std::string& key) const {
    FKValue v = objectForKey(key);
    if (auto d = v.asData()) return *d;
    return std::nullopt;
}

std::optional<FKDate> FKUserDefaults::dateForKey(const std::string& key) const {
    return objectForKey(key).asDate();
}

std::optional<FKArray> FKUserDefaults::arrayForKey(const std::string& key) const {
    FKValue v = objectForKey(key);
    if (auto a = v.asArray()) return *a;
    return std::nullopt;
}

std::optional<FKDictionary> FKUserDefaults::dictionaryForKey(const std::string& key) const {
    FKValue v = objectForKey(key);
    if (auto d = v.asDictionary()) return *d;
    return std::nullopt;
}

int64_t FKUserDefaults::integerForKey(const std::string& key) const {
    return objectForKey(key).integerValue();
}
bool FKUserDefaults::boolForKey(const std::string& key) const {
    return objectForKey(key).boolValue();
}
double FKUserDefaults::doubleForKey(const std::string& key) const {
    return objectForKey(key).doubleValue();
}

bool FKUserDefaults::setObject(const FKValue& value, const std::string& key) {
    return setObjectsForKeys({{key, value}});
}

bool FKUserDefaults::setObjectsForKeys(const std::vector<std::pair<std::string, FKValue>>& values) {
    // The whole batch is checked before anything is stored, so one unsuitable value rejects it
    // all. Empty values pass because they ask for removal.
    for (const auto& [key, value] : values) {
        if (value && !value.isPropertyList()) {
            std::lock_guard<std::mutex> guard(suite_->mutex);
            suite_->lastError = FKError::make(
                FKMorvoErrorDomain, FKPropertyListWriteInvalidError,
                "Attempt to store a value that is not a property list for key \"" + key + "\"");
            return false;
        }
    }
    return suite_->modify([&](FKDictionary& d) {
        bool changed = false;
        for (const auto& [key, value] : values) {
            auto it = d.find(key);
            if (!value) {
                if (it != d.end()) d.erase(it), changed = true;
            } else if (it == d.end() || !(it->second == value)) {
                d.insert_or_assign(key, value);
                changed = true;
            }
        }
        return changed;
    });
}

bool FKUserDefaults::removeObjectForKey(const std::string& key) {
    return suite_->modify([&](FKDictionary& d) { return d.erase(key) > 0; });
}

FKDictionary FKUserDefaults::dictionaryRepresentation() const {
    return *suite_->snapshot().asDictionary();
}

bool FKUserDefaults::removePersistentDomainForName(const std::string& domainName) {
    if (!validSuiteName(domainName)) return false;
    return suiteNamed(domainName)->removeFile();
}

std::optional<FKDictionary> FKUserDefaults::persistentDomainForName(
    const std::string& domainName) const {
    if (!validSuiteName(domainName)) return std::nullopt;
    auto s = suiteNamed(domainName);
    std::lock_guard<std::mutex> guard(s->mutex);
    s->refreshLocked();
    // A missing or bad file gives nullopt, while an existing file with an empty dictionary gives
    // an empty one.
    if (!s->signature.exists || s->state != LoadState::Readable) return std::nullopt;
    return *s->values.asDictionary();
}

// Nothing is pending here, because modify has already written its changes; this only refreshes the
// cache. A corrupt file still answers true, since a write may replace it.
bool FKUserDefaults::synchronize() {
    std::lock_guard<std::mutex> guard(suite_->mutex);
    suite_->refreshLocked();
    return suite_->state != LoadState::Unreadable;
}

// Meaningful only after a reported failure: a successful modify does not clear it, and other
// handles on the suite can overwrite it.
FKErrorPtr FKUserDefaults::lastError() const {
    std::lock_guard<std::mutex> guard(suite_->mutex);
    return suite_->lastError;
}
