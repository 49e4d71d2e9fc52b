/*
 * Routes preference access to the developer suite or the own suite, picked anew from the profile
 * count, and turns objects into secure archives and back. Custom-class writes build all their
 * archives first, store them in one suite write and only then keep the new archives. Reads fetch
 * the stored value first and use a kept archive only when its bytes match, so removing a key needs
 * no change to the kept map. A mutex guards that map during lookups and replacements, not while
 * archives are coded.
 */
#include "PVDDefaultsManager.h"

#include "PVDConstants.h"
#include "PVDLogFacility.h"
#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {
// Keys of the local copies of the cloud databases, in the order they are cleared.
const char* const kLocalCloudDataKeys[] = {
    kUserIDToRecordZoneIDMap,         kPrivateDatabaseKeyData, kPrivateDatabaseChangesKey,
    kPrivateDatabaseKeyRefreshTokens, kSharedDatabaseKeyData,  kSharedDatabaseChangesKey,
    kSharedDatabaseKeyRefreshTokens,
};
}  // namespace

std::shared_ptr<PVDDefaultsManager> PVDDefaultsManager::sharedManager() {
    static const auto& shared = FKMakeProcessShared<PVDDefaultsManager>();
    return shared;
}

PVDDefaultsManager::PVDDefaultsManager() {
    // Runs before any method of this manager can code or decode an archive.
    ProvisaRegisterSecureCodingClasses();
    developer_ = FKUserDefaults::initWithSuiteName(kProvisaDeveloperUserDefaultsDomain);
    defaults_ = FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain);
}

const std::vector<std::string>& PVDDefaultsManager::allowedClasses() {
    static const std::vector<std::string> classes = {
        kMediaServiceClassName,    FKArrayClassName,      FKDictionaryClassName,
        kPVDDefaultsInfoClassName, "CRServerChangeToken", kPVPublicDBInfoClassName,
        FKStringClassName,         FKDataClassName,       FKMutableDataClassName,
        "CRRecordZoneID",          FKNullClassName,       FKNumberClassName,
    };
    return classes;
}

uint64_t PVDDefaultsManager::developerProfilesCount() const {
    // The suite holds signed integers, so the count is cast both ways: a stored -1 reads here as
    // 18446744073709551615, and isDeveloperProfileLoaded() counts it as loaded because it is not
    // 0.
    return static_cast<uint64_t>(developer_->integerForKey(kDeveloperProfiles));
}

void PVDDefaultsManager::setDeveloperProfilesCount(uint64_t count) {
    developer_->setInteger(static_cast<int64_t>(count), kDeveloperProfiles);
}

bool PVDDefaultsManager::isDeveloperProfileLoaded() const {
    bool loaded = developer_->integerForKey(kDeveloperProfiles) != 0;
    // activeDefaults() comes through here on every call, so the flag is written only when it
    // differs. With a count of 2 and the flag false, the first call writes true and the next one
    // writes nothing.
    if (loaded != developer_->boolForKey(kDeveloperProfileLoadedDefaultsKey)) {
        developer_->setBool(loaded, kDeveloperProfileLoadedDefaultsKey);
    }
    return loaded;
}

bool PVDDefaultsManager::profilesEverInstalled() const {
    // Reads the recorded flag, not the count: after the count drops from 1 to 0 this stays true
    // until isDeveloperProfileLoaded() runs again, directly or through activeDefaults().
    return developer_->boolForKey(kDeveloperProfileLoadedDefaultsKey);
}

const std::shared_ptr<FKUserDefaults>& PVDDefaultsManager::activeDefaults() const {
    // Chosen per call, so a change of the profile count sends later reads and writes to the other
    // suite; no values are carried across.
    return isDeveloperProfileLoaded() ? developer_ : defaults_;
}

FKDictionary PVDDefaultsManager::dictionaryRepresentation() const {
    return activeDefaults()->dictionaryRepresentation();
}

bool PVDDefaultsManager::setObject(const FKValue& value, const std::string& key) {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Key/value for defaults cannot be nil");
        return false;
    }
    return storeInSuite(*activeDefaults(), {{key, value}});
}

bool PVDDefaultsManager::storeInSuite(FKUserDefaults& suite,
                                      const std::vector<std::pair<std::string, FKValue>>& values) {
    // The pairs go to the suite as one write, so a failure is logged with every key of the batch,
    // such as "a, b".
    if (!suite.setObjectsForKeys(values)) {
        std::string keys;
        for (const auto& [key, value] : values) keys += (keys.empty() ? "" : ", ") + key;
        os_log_error(PVDLogFacility(), "Failed to store value for key %@, %@", keys,
                     suite.lastError());
        return false;
    }
    return true;
}

FKValue PVDDefaultsManager::objectForDefault(const std::string& key) const {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Cannot retrieve value of nil key");
        return {};
    }
    return activeDefaults()->objectForKey(key);
}

bool PVDDefaultsManager::setObjectWithCustomClass(const FKValue& object, const std::string& key) {
    return setObjectsWithCustomClass({{key, object}});
}

bool PVDDefaultsManager::setObjectsWithCustomClass(
    const std::vector<std::pair<std::string, FKValue>>& objects) {
    // Picked once for the whole batch, so the kept archives, the write and the final keepArchive()
    // calls use the same suite even if the profile count changes meanwhile.
    const auto& suite = activeDefaults();
    std::vector<std::pair<std::string, FKValue>> archives;
    // Held back from the shared map until the suite has accepted the write; a failure on a later
    // object leaves the map as it was.
    std::vector<std::pair<std::string, ArchivePtr>> keep;
    for (const auto& [key, object] : objects) {
        // A missing object refuses the whole batch without a log line. Pairs already archived are
        // dropped too, since nothing is stored before the loop ends.
        if (object.isNone()) return false;
        if (key.empty()) {
            os_log_error(PVDLogFacility(), "Key/value for defaults cannot be nil");
            return false;
        }
        FKErrorPtr error;
        // Elements of the kept array keep their bytes; the new archive is kept in its place.
        if (ArchivePtr kept = object.asArray() ? keptArchive(*suite, key) : nullptr) {
            if (auto next = kept->archiveArray(*object.asArray(), &error)) {
                archives.emplace_back(key, next->data());
                keep.emplace_back(key, std::move(next));
                continue;
            }
        } else if (auto data = FKKeyedArchiver::archivedDataWithRootObject(object, true, &error)) {
            // Reached by objects that are not arrays and by arrays with no kept archive under
            // their key. The result is not kept here; the next read decodes it and keeps it.
            archives.emplace_back(key, FKValue(std::move(*data)));
            continue;
        }
        os_log_error(PVDLogFacility(), "Failed to create FKData object, %@", error);
        return false;
    }
    if (!storeInSuite(*suite, archives)) return false;
    for (auto& [key, archive] : keep) keepArchive(*suite, key, std::move(archive));
    return true;
}

FKValue PVDDefaultsManager::objectForDefaultWithCustomClass(const std::string& key) const {
    return decodedObjectInSuite(*activeDefaults(), key);
}

FKValue PVDDefaultsManager::decodedObjectInSuite(const FKUserDefaults& suite,
                                                 const std::string& key) const {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Cannot retrieve value of nil key");
        return {};
    }
    FKValue stored = suite.objectForKey(key);
    if (stored.isNone()) return {};
    // archiveFor() dereferences the stored bytes, so a value that is not data must not reach it;
    // _decodeObject() logs it as corrupt and returns nothing.
    if (!stored.asData()) return _decodeObject(stored, key);
    auto archive = archiveFor(suite, key, stored);
    // archiveFor() keeps a failed archive as well, so further reads of the same bytes log the
    // error again without a new decoding attempt.
    if (archive->rootObject().isNone()) {
        os_log_error(PVDLogFacility(), "Error unarchiving object for key %@, %@", key,
                     archive->error());
        return {};
    }
    return archive->rootObject();
}

PVDDefaultsManager::ArchivePtr PVDDefaultsManager::keptArchive(const FKUserDefaults& suite,
                                                               const std::string& key) const {
    std::lock_guard<std::mutex> lock(archivesMutex_);
    auto it = archives_.find({&suite, key});
    // The caller gets its own shared pointer, so the archive stays alive if another thread
    // replaces the map entry after the lock is gone.
    return it == archives_.end() ? nullptr : it->second;
}

void PVDDefaultsManager::keepArchive(const FKUserDefaults& suite, const std::string& key,
                                     ArchivePtr archive) const {
    std::lock_guard<std::mutex> lock(archivesMutex_);
    // The suite's address is part of the map key, so the same preference key in both suites has
    // two separate entries.
    archives_[{&suite, key}] = std::move(archive);
}

PVDDefaultsManager::ArchivePtr PVDDefaultsManager::archiveFor(const FKUserDefaults& suite,
                                                              const std::string& key,
                                                              const FKValue& stored) const {
    // The same bytes decode to the same objects: the stored value's own bytes (unchanged since
    // the suite was read) or an equal copy of them (the suite was read again).
    ArchivePtr kept = keptArchive(suite, key);
    if (kept) {
        const FKData* a = kept->data().asData();
        const FKData* b = stored.asData();
        // Comparing addresses first spares the byte comparison when both values share one data
        // object.
        if (a == b || *a == *b) return kept;
    }
    // Other bytes (another writer): entries whose bytes are unchanged keep their objects.
    auto archive = FKIncrementalArchive::unarchive(allowedClasses(), stored, kept.get());
    // Decoding ran without the lock, so two threads may decode the same bytes at once; the later
    // one replaces the entry and each returns its own result.
    keepArchive(suite, key, archive);
    return archive;
}

FKValue PVDDefaultsManager::objectForKeyInDefaultDomain(const std::string& key) const {
    // Goes past activeDefaults(), so the profile count is not consulted and the loaded flag is not
    // updated.
    return decodedObjectInSuite(*defaults_, key);
}

FKValue PVDDefaultsManager::objectForKeyInDeveloperDomain(const std::string& key) const {
    return decodedObjectInSuite(*developer_, key);
}

FKValue PVDDefaultsManager::_decodeObject(const FKValue& data, const std::string& key) const {
    if (data.isNone()) return {};
    FKErrorPtr error;
    FKValue object;
    if (const FKData* bytes = data.asData()) {
        object = FKKeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), *bytes, &error);
    } else {
        error = FKError::make(FKMorvoErrorDomain, FKCoderReadCorruptError,
                              "The stored value is not an archive.");
    }
    if (object.isNone()) {
        os_log_error(PVDLogFacility(), "Error unarchiving object for key %@, %@", key, error);
        return {};
    }
    return object;
}

bool PVDDefaultsManager::removeObjectForDefault(const std::string& key) {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Cannot Delete object with Nil key");
        return false;
    }
    activeDefaults()->removeObjectForKey(key);
    // True means that the key was accepted, not that a value was stored under it.
    return true;
}

bool PVDDefaultsManager::clearObjectForDefault(const std::string& key) {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Cannot Delete object with Nil key");
        return false;
    }
    developer_->removeObjectForKey(key);
    defaults_->removeObjectForKey(key);
    return true;
}

void PVDDefaultsManager::clearDeveloperDefaults() {
    // From here on the next access picks the own suite, whose values this method leaves alone.
    setDeveloperProfilesCount(0);
    developer_->removePersistentDomainForName(kProvisaDeveloperUserDefaultsDomain);
}

void PVDDefaultsManager::clearPrivateAndSharedLocalData() {
    // Seven keys in two suites make 14 separate removals, not one atomic step.
    for (const char* key : kLocalCloudDataKeys) clearObjectForDefault(key);
}
