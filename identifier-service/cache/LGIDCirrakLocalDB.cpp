/*
 * Stores secret records as one file per record in a container's private directory, next to small
 * side files for the user, the fetch flag and the sync status. A record's sync state lives in its
 * file extension, so saving it in a new state means removing the other file. Reads first compare a
 * change stamp, then the file status, and read the file when neither matches; writes drop the
 * cached entry before touching the file. mutex_ serializes the record methods and is taken before
 * cacheMutex_, which guards the cache map for short moments. The side file methods do not hold
 * mutex_, so they can call clearData, which takes it.
 */
#include "LGIDCirrakLocalDB.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "CRRecord+SyncState.h"
#include "environment/LGConstants.h"
#include "environment/LGError.h"
#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGLog.h"
#include "fundra/FKFileChanges.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKKeyedArchiver.h"

namespace {

constexpr const char* kUserRecordIDFile = "UserRecordID";
constexpr const char* kNeedsFetchFile = "NeedsFetch";
constexpr const char* kSyncEngineStatusFile = "SyncEngineStatus";
// Read limit of 65536 bytes, handed to FKReadFile for records and side files alike.
constexpr size_t kMaxRecordFile = 64 * 1024;

// Makes each missing directory of `path` below `base` with mode 0700 (and tightens existing
// ones): everything from the data directory down holds secrets.
bool makePrivateDirectories(const std::string& base, const std::string& relative, int* err) {
    std::string path = base;
    size_t start = 0;
    // Takes the components between slashes in turn. For "MetricsIdentifiers/abc" the first runs
    // from 0 to 18 and the next starts at 19; the last one ends at the string's size, which puts
    // start past it and ends the loop. Doubled or trailing slashes give an empty component, which
    // is skipped.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) {
            path += "/" + relative.substr(start, end - start);
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                *err = errno;
                return false;
            }
            // mkdir reports EEXIST for a plain file too, so the path is looked at before going
            // deeper. A failed stat is reported as ENOTDIR as well.
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *err = ENOTDIR;
                return false;
            }
            // mkdir leaves the mode of an existing directory alone, so the mode is set separately.
            chmod(path.c_str(), 0700);
        }
        start = end + 1;
    }
    return true;
}

// Entries of the given userInfo are kept, except the description and the name, which are
// overwritten. A cause's other details thus travel on under this error's domain and code.
FKErrorPtr constructionError(const std::string& reason, FKDictionary userInfo = {}) {
    userInfo[FKLocalizedDescriptionKey] = reason;
    userInfo["name"] = "LGIDCirrakLocalDB";
    return FKError::errorWithDomain(LGErrorDomain, LGErrorLocalRecordCacheUnavailable,
                                    std::move(userInfo));
}

// The length is compared first because sizes are unsigned: for a name shorter than the suffix, the
// subtraction would wrap round and compare would throw.
bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string text(const FKData& data) {
    return std::string(data.begin(), data.end());
}

FKData bytes(const std::string& s) {
    return FKData(s.begin(), s.end());
}

}  // namespace

// The identifier becomes a single directory name below the data path, so a slash, "." and ".." are
// refused: "com.example.a" passes, "a/b" does not.
bool LGIDCirrakLocalDB::isValidContainerIdentifier(const std::string& container) {
    if (container.empty() || container.size() > 255 || container == "." || container == "..")
        return false;
    // Read as unsigned char because isalnum is undefined for negative values, which bytes above
    // 127 can be as plain char.
    for (unsigned char c : container)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Returns null and sets the error when the data path is not absolute, the container identifier is
// refused or no directory can be had. No record is read here; files are looked at when first asked
// for.
std::shared_ptr<LGIDCirrakLocalDB> LGIDCirrakLocalDB::initWithContainerIdentifier(
    const std::string& containerIdentifier, const std::string& recordType,
    const CRRecordZoneID& recordZoneID, FKErrorPtr* error) {
    std::string dataPath = LGFrameworkEnvironment::sharedEnvironment()->localDataPath();
    if (dataPath.empty() || dataPath[0] != '/' ||
        !isValidContainerIdentifier(containerIdentifier)) {
        FKSetError(error, constructionError(LGFormat(
                              "LGFrameworkEnvironment.sharedEnvironment.localDataPath is not "
                              "valid: %@",
                              dataPath)));
        return nullptr;
    }
    while (dataPath.size() > 1 && dataPath.back() == '/') dataPath.pop_back();
    std::string relative = std::string("MetricsIdentifiers/") + containerIdentifier;
    std::string path = dataPath + "/" + relative;
    int err = 0;
    // The data directory comes first, with its parents, since makePrivateDirectories expects its
    // base to exist. If this first step fails the second is not run and err stays 0, which is why
    // EIO stands in for it below.
    bool made = FKFileManager::defaultManager()->createDirectoryAtPath(dataPath, true, 0700) &&
                makePrivateDirectories(dataPath, relative, &err);
    bool isDirectory = false;
    // A directory that is already there is accepted even if creating or checking the path failed.
    if (!made &&
        !(FKFileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) && isDirectory)) {
        FKErrorPtr cause = FKError::posix(err ? err : EIO, "Could not create " + path);
        os_log_error(LGLedgraOSLog(), "Ledgra: Error: %@", cause);
        FKSetError(error,
                   constructionError(LGFormat("Application doesn't have write access to %@", path),
                                     cause->userInfo()));
        return nullptr;
    }
    return std::make_shared<LGIDCirrakLocalDB>(recordType, recordZoneID, path);
}

// ---- File primitives ----

LGIDCirrakLocalDB::LGIDCirrakLocalDB(std::string recordType, CRRecordZoneID zoneID,
                                     std::string path)
    : recordType_(std::move(recordType)),
      recordZoneID_(std::move(zoneID)),
      path_(std::move(path)) {}

LGIDCirrakLocalDB::~LGIDCirrakLocalDB() = default;

// Answers from the cache without a stat when the file's change stamp equals the one kept with the
// entry. The stamp is handed back on a miss too, so that the caller can store it with what it
// reads next; 0 matches nothing. The callback runs under cacheMutex_ and its reference holds just
// for that call, so it has to copy what it needs and must not call methods that take the same
// lock.
bool LGIDCirrakLocalDB::watchedEntry(const std::string& name, uint64_t* stamp,
                                     const std::function<void(const CachedFile&)>& use) {
    *stamp = FKFileChanges::stamp(filePath(name));
    if (*stamp == 0) return false;
    std::lock_guard<LGBriefLock> lock(cacheMutex_);
    auto it = cache_.find(name);
    if (it == cache_.end() || it->second.stamp != *stamp) return false;
    use(it->second);
    return true;
}

namespace {

// File times advance in coarse steps: a file changed within the same step as its read could
// keep its status. Only a file unchanged for a while is kept, so that any later change shows in
// its modification time.
bool settled(const struct stat& st) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part may be negative and the sum is still right: 10.95 s against 11.00 s
    // gives 1 - 0.95 = 0.05 s, which is too fresh. A modification time in the future gives a
    // negative age and is not settled either.
    const double age =
        double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    return age > 0.1;
}

}  // namespace

// Second stage of a read, used after watchedEntry missed. A missing file gives nullopt without an
// error, a failed read gives nullopt with one. The entry is filled in just when the data came from
// the cache or was put there, so a caller can tell from its signature whether there is a cached
// entry to extend.
std::optional<FKData> LGIDCirrakLocalDB::cachedDataForName(const std::string& name,
                                                           const struct stat* known, uint64_t stamp,
                                                           FKErrorPtr* error, CachedFile* entry) {
    const std::string path = filePath(name);
    // Taken before the file is looked at, so that a change after the look moves it (a status
    // given was taken after its caller's stamp).
    if (stamp == 0 && !known) stamp = FKFileChanges::stamp(path);
    struct stat st {};
    const bool statusKnown = known || stat(path.c_str(), &st) == 0;
    if (known) st = *known;
    // Absence is a normal answer. Other stat failures go on to the read, whose error is the one
    // reported.
    if (!statusKnown && errno == ENOENT) {
        forget(name);
        return std::nullopt;
    }
    if (statusKnown && S_ISREG(st.st_mode)) {
        std::lock_guard<LGBriefLock> lock(cacheMutex_);
        // With an unchanged signature the kept bytes still hold and the read is spared. Refreshing
        // the stamp lets the next call succeed in watchedEntry, without a stat.
        auto it = cache_.find(name);
        if (it != cache_.end() &&
            it->second.signature.sameIncludingChangeTime(FKFileSignature::of(st))) {
            // Looked at now: a later change moves the stamp.
            it->second.stamp = stamp;
            if (entry) *entry = it->second;
            return it->second.data;
        }
    }
    FKErrorPtr e;
    auto data = FKReadFile(path, kMaxRecordFile, &e);
    if (!data) {
        forget(name);
        // The file can vanish between the stat and the read; that counts as absent, just as in the
        // earlier check.
        if (e && e->domain() == FKMorvoErrorDomain && e->code() == FKFileReadNoSuchFileError)
            return std::nullopt;
        FKSetError(error, e);
        return data;
    }
    // A file changed within the last 0.1 s is returned but not kept, so the next call reads it
    // again.
    if (statusKnown && S_ISREG(st.st_mode) && settled(st)) {
        // The status was taken before the read: a file replaced meanwhile shows another status
        // on the next look (and its change moves the stamp).
        CachedFile fresh;
        fresh.signature = FKFileSignature::of(st);
        fresh.data = *data;
        fresh.stamp = stamp;
        if (entry) *entry = fresh;
        std::lock_guard<LGBriefLock> lock(cacheMutex_);
        // The whole entry is replaced, so a record decoded from earlier bytes goes with it.
        cache_[name] = std::move(fresh);
    }
    return data;
}

void LGIDCirrakLocalDB::forget(const std::string& name) {
    std::lock_guard<LGBriefLock> lock(cacheMutex_);
    cache_.erase(name);
}

void LGIDCirrakLocalDB::forgetAll() {
    std::lock_guard<LGBriefLock> lock(cacheMutex_);
    cache_.clear();
}

// The stamp from the missed lookup is passed on because it was taken before the stat that follows:
// a change between the two makes the kept stamp outdated and is noticed on the next read.
std::optional<FKData> LGIDCirrakLocalDB::dataForName(const std::string& name, FKErrorPtr* error) {
    std::optional<FKData> data;
    uint64_t stamp = 0;
    if (watchedEntry(name, &stamp, [&](const CachedFile& kept) { data = kept.data; })) return data;
    return cachedDataForName(name, nullptr, stamp, error, nullptr);
}

// No data means that the file is removed, while empty data writes an empty file. The new bytes are
// not put in the cache; the next read loads them from the file.
bool LGIDCirrakLocalDB::writeDataForName(const std::optional<FKData>& data, const std::string& name,
                                         FKErrorPtr* error) {
    if (!data) return deleteIfExists(name, error);
    forget(name);
    return FKWriteFileAtomically(filePath(name), *data, 0600, error);
}

// Asks the file system directly, past the cache.
bool LGIDCirrakLocalDB::fileExists(const std::string& name) {
    return access(filePath(name).c_str(), F_OK) == 0;
}

// A file that is already gone counts as success, so callers can delete both names of a record
// without knowing which one exists.
bool LGIDCirrakLocalDB::deleteIfExists(const std::string& name, FKErrorPtr* error) {
    forget(name);
    if (unlink(filePath(name).c_str()) == 0 || errno == ENOENT) return true;
    return FKSetError(error, FKError::posix(errno, "Could not remove " + name));
}

// The system fields go in as an archive of their own, nested as data, with the plain fields beside
// them. Absent fields are left out. The sync flag is not written, since the file's extension
// carries it.
std::optional<FKData> LGIDCirrakLocalDB::encodeRecord(const CRRecord& record) {
    FKKeyedArchiver system;
    record.encodeSystemFieldsWithCoder(system);
    auto systemFields = system.encodedData();
    FKKeyedArchiver archiver;
    if (systemFields) archiver.encodeObject(FKValue(*systemFields), "systemFields");
    for (const char* key : {"namespace", "secretKey", "expiration"}) {
        FKValue v = record.objectForKey(key);
        if (!v.isNone()) archiver.encodeObject(v, key);
    }
    if (auto secret = lg_secretValue(record))
        archiver.encodeObject(FKValue(*secret), "secretValue");
    return archiver.encodedData();
}

// The record ID decides what happens to data that holds no record of this type. Without one the
// result is null; with one an empty record is built for that ID and filled with whatever fields
// can still be read.
CRRecordPtr LGIDCirrakLocalDB::decodeRecordFromData(const FKData& data, const CRRecordID* recordID,
                                                    bool isSynchronized) const {
    auto decoder = FKKeyedUnarchiver::initForReadingFromData(data);
    CRRecordPtr record;
    FKValue systemFields;
    if (decoder) systemFields = decoder->decodeObjectOfClass(FKDataClassName, "systemFields");
    if (const FKData* inner = systemFields.asData()) {
        if (auto innerDecoder = FKKeyedUnarchiver::initForReadingFromData(*inner))
            record = CRRecord::initWithCoder(*innerDecoder);
    }
    if (!record || record->recordType() != recordType_) {
        if (!recordID) return nullptr;
        record = std::make_shared<CRRecord>(recordType_, *recordID);
        // A rebuilt record has lost its system fields, so it no longer counts as matching the
        // cloud copy, even when it came from a ".cloud" file.
        isSynchronized = false;
    }
    // Every field is read with all plain classes allowed and then checked for its own kind, so
    // that one field of another class leaves the others readable.
    static const std::vector<std::string> kPlain{
        FKStringClassName, FKDateClassName,       FKDataClassName, FKNumberClassName,
        FKArrayClassName,  FKDictionaryClassName, FKNullClassName, FKUUIDClassName};
    auto field = [&](const char* key, const char* cls) -> FKValue {
        // A refused value fails the unarchiver it was read with: the next field gets a new one.
        if (decoder && decoder->error()) decoder = FKKeyedUnarchiver::initForReadingFromData(data);
        FKValue v = decoder ? decoder->decodeObjectOfClasses(kPlain, key) : FKValue();
        // Just these two kinds are asked for. An expiration stored as a string, for example, comes
        // back empty, while the namespace next to it still loads.
        const bool wanted = std::string(cls) == FKStringClassName ? v.isString() : v.isDate();
        return wanted ? v : FKValue();
    };
    record->setObject("namespace", field("namespace", FKStringClassName));
    record->setObject("secretKey", field("secretKey", FKStringClassName));
    record->setObject("expiration", field("expiration", FKDateClassName));
    FKValue secret = field("secretValue", FKStringClassName);
    lg_setSecretValue(
        *record, secret.asString() ? std::optional<std::string>(*secret.asString()) : std::nullopt);
    lg_setSynchronized(*record, isSynchronized);
    return record;
}

// ---- Records ----

bool LGIDCirrakLocalDB::writeRecordLocked(const CRRecordPtr& record, FKErrorPtr* error) {
    // The caller holds mutex_. The file of the opposite state is removed before the new one is
    // written: recordWithID prefers ".cloud", so a leftover there would hide a newer ".local", and
    // a leftover ".local" would keep the record listed as pending. If that removal fails, nothing
    // is written.
    const CRRecordID& id = record->recordID();
    const bool synchronized = lg_isSynchronized(*record);
    FKValue ns = record->objectForKey("namespace");
    if (synchronized) {
        os_log_debug(LGLedgraOSLog(),
                     "Ledgra: Saving synchronized record with ID %@ for namespace %@",
                     id.recordName(), ns);
        if (!deleteIfExists(lg_syncingFileName(id), error)) return false;
    } else {
        os_log_debug(LGLedgraOSLog(),
                     "Ledgra: Saving unsynchronized record with ID %@ for namespace %@",
                     id.recordName(), ns);
        if (!deleteIfExists(lg_syncedFileName(id), error)) return false;
    }
    auto data = encodeRecord(*record);
    if (!data)
        return FKSetError(error, FKError::make(FKMorvoErrorDomain, FKCoderInvalidValueError,
                                               "The record could not be encoded."));
    if (!writeDataForName(data, synchronized ? lg_syncedFileName(id) : lg_syncingFileName(id),
                          error))
        return false;
    // The delegate is called with mutex_ held, and std::mutex is not recursive, so it must not
    // call back from this thread into methods that lock it, such as recordWithID or writeRecord.
    // The reference is weak: a delegate that is gone is passed over.
    if (auto delegate = delegate_.lock()) delegate->cirrakLocalDBDidChangeRecord(*this, record);
    return true;
}

bool LGIDCirrakLocalDB::writeRecord(const CRRecordPtr& record, FKErrorPtr* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeRecordLocked(record, error);
}

// Looks for the synchronized file first and for the ".local" one if that is missing. Null without
// an error means that neither exists; null with an error means that a read failed. Unreadable
// contents still give a record, because the ID is passed to the decoder.
CRRecordPtr LGIDCirrakLocalDB::recordWithID(const CRRecordID& recordID, FKErrorPtr* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string synced = lg_syncedFileName(recordID);
    std::string name = synced;
    CachedFile entry;
    uint64_t stamp = 0;  // of the synchronized file
    std::optional<FKData> data;
    FKErrorPtr e;
    CRRecordPtr decoded;
    bool synchronized = watchedEntry(synced, &stamp, [&](const CachedFile& kept) {
        // Callers change the records they get: each gets a copy of the decoded one.
        if (kept.record && kept.synchronized && kept.decodedID == recordID)
            decoded = std::make_shared<CRRecord>(*kept.record);
        else
            entry = kept;
    });
    if (decoded) return decoded;
    if (synchronized) {
        data = entry.data;
    } else {
        struct stat st {};
        // This status is younger than the stamp from watchedEntry, so the two can be passed on
        // together. For the ".local" file both are withheld, as they describe the other path, and
        // cachedDataForName takes its own.
        synchronized = stat(filePath(synced).c_str(), &st) == 0;
        if (!synchronized) name = lg_syncingFileName(recordID);
        data = cachedDataForName(name, synchronized ? &st : nullptr, synchronized ? stamp : 0, &e,
                                 &entry);
    }
    if (!data) {
        FKSetError(error, e);
        return nullptr;
    }
    // Callers change the records they get: each gets a copy of the decoded one.
    if (entry.record && entry.synchronized == synchronized && entry.decodedID == recordID)
        return std::make_shared<CRRecord>(*entry.record);
    CRRecordPtr record = decodeRecordFromData(*data, &recordID, synchronized);
    // An entry without a signature was not cached, for instance because the file is too fresh, so
    // there is nothing to attach the decoded record to.
    if (record && entry.signature.exists) {
        std::lock_guard<LGBriefLock> cacheLock(cacheMutex_);
        auto it = cache_.find(name);
        // cacheMutex_ was free during decoding, so the entry may have been dropped or replaced.
        // Comparing inode and bytes keeps a record from being tied to contents it was not decoded
        // from.
        if (it != cache_.end() && it->second.signature.ino == entry.signature.ino &&
            it->second.data == entry.data) {
            it->second.record = std::make_shared<CRRecord>(*record);
            it->second.decodedID = recordID;
            // This is the state given by the file name. A rebuilt record keeps its own flag at
            // false, and so do its copies.
            it->second.synchronized = synchronized;
        }
    }
    return record;
}

// Removes both possible files, as the ID does not tell the state. If the ".local" file cannot be
// removed, the ".cloud" file is left in place.
bool LGIDCirrakLocalDB::deleteRecordWithID(const CRRecordID& recordID, FKErrorPtr* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deleteIfExists(lg_syncingFileName(recordID), error)) return false;
    return deleteIfExists(lg_syncedFileName(recordID), error);
}

// Works from file names alone: "abc.local" has 9 characters, less 6 for the extension, which
// leaves "abc". The zone is not part of the name and comes from this store. A directory that
// cannot be listed gives an empty list.
std::vector<CRRecordID> LGIDCirrakLocalDB::pendingRecordIDs() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CRRecordID> ids;
    auto names = FKFileManager::defaultManager()->contentsOfDirectoryAtPath(path_);
    if (!names) return ids;
    const std::string ext = lg_syncingFileExtension();
    for (const auto& name : *names)
        if (endsWith(name, ext.c_str()) && name.size() > ext.size())
            ids.emplace_back(name.substr(0, name.size() - ext.size()), recordZoneID_);
    return ids;
}

// Removes everything in the directory, the side files included, so what should outlast it has to
// be written afterwards. A file that cannot be removed is logged and the rest still go. Takes
// mutex_, so it cannot be called with it held.
void LGIDCirrakLocalDB::clearData() {
    os_log_debug(LGLedgraOSLog(), "Ledgra: Clearing local Cirrak record cache");
    std::lock_guard<std::mutex> lock(mutex_);
    forgetAll();
    auto names = FKFileManager::defaultManager()->contentsOfDirectoryAtPath(path_);
    if (!names) return;
    for (const auto& name : *names) {
        FKErrorPtr e;
        if (!FKFileManager::defaultManager()->removeItemAtPath(filePath(name), &e))
            os_log_error(LGLedgraOSLog(),
                         "Ledgra: Failed to remove local record data %@ with error %@", name, e);
    }
}

// Decodes without an ID, so side files and damaged records are left out instead of being rebuilt
// as in recordWithID. Files that cannot be read are skipped without a log line. The records are
// decoded anew on each call and are the caller's to change.
std::vector<CRRecordPtr> LGIDCirrakLocalDB::allRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CRRecordPtr> records;
    auto names = FKFileManager::defaultManager()->contentsOfDirectoryAtPath(path_);
    if (!names) return records;
    for (const auto& name : *names) {
        auto data = dataForName(name, nullptr);
        if (!data) continue;
        if (auto r = decodeRecordFromData(*data, nullptr, endsWith(name, lg_syncedFileExtension())))
            records.push_back(r);
    }
    return records;
}

// ---- Side files ----

std::optional<std::string> LGIDCirrakLocalDB::userRecordIDName() {
    FKErrorPtr e;
    auto data = dataForName(kUserRecordIDFile, &e);
    // A missing file sets no error and is not logged; both it and a failed read give nullopt.
    if (e) os_log_error(LGLedgraOSLog(), "Ledgra: Failed to load user record ID with error %@", e);
    if (!data) return std::nullopt;
    return text(*data);
}

// Returns false, touching nothing, when the name is the stored one or both are absent. The order
// matters: clearData also deletes the fetch flag and the old name, so both are written after it.
// Going from "A" to "B" leaves just the flag and "B"; going to nullopt writes neither.
bool LGIDCirrakLocalDB::setUserRecordIDName(const std::optional<std::string>& name) {
    if (userRecordIDName() == name) return false;
    os_log_debug(LGLedgraOSLog(), "Ledgra: Cirrak user has changed");
    clearData();
    if (name) setNeedsFetchRecords(true);
    FKErrorPtr e;
    if (!writeDataForName(name ? std::optional<FKData>(bytes(*name)) : std::nullopt,
                          kUserRecordIDFile, &e))
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to write user record ID with error %@", e);
    // What was noted about the zone belonged to the previous user.
    zoneCreated_ = false;
    return true;
}

// The file's presence is the flag; its content "1" is not looked at.
bool LGIDCirrakLocalDB::needsFetchRecords() {
    return fileExists(kNeedsFetchFile);
}

void LGIDCirrakLocalDB::setNeedsFetchRecords(bool needsFetch) {
    FKErrorPtr e;
    if (!writeDataForName(needsFetch ? std::optional<FKData>(bytes("1")) : std::nullopt,
                          kNeedsFetchFile, &e))
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to write fetch file with error %@", e);
}

// Three outcomes: the stored text, "Starting" when no status was saved, and nullopt when the file
// exists but could not be read.
std::optional<std::string> LGIDCirrakLocalDB::syncStatusCode() {
    FKErrorPtr e;
    auto data = dataForName(kSyncEngineStatusFile, &e);
    if (e) {
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to load sync engine status with error %@", e);
        return std::nullopt;
    }
    if (!data) return std::string("Starting");
    return text(*data);
}

// Passing nullopt deletes the file, after which syncStatusCode answers "Starting" again.
void LGIDCirrakLocalDB::setSyncStatusCode(const std::optional<std::string>& code) {
    FKErrorPtr e;
    if (!writeDataForName(code ? std::optional<FKData>(bytes(*code)) : std::nullopt,
                          kSyncEngineStatusFile, &e))
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to write sync engine status with error %@",
                     e);
}
