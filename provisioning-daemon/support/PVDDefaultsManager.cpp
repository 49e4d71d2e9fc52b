#include "PVDDefaultsManager.h"

#include "PVDConstants.h"
#include "PVDLogFacility.h"
#include "fundra/FKKeyedArchiver.h"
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
    static dispatch_once_t once;
    static std::shared_ptr<PVDDefaultsManager> shared;
    dispatch_once(&once, [] { shared = std::make_shared<PVDDefaultsManager>(); });
    return shared;
}

PVDDefaultsManager::PVDDefaultsManager() {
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
    return static_cast<uint64_t>(developer_->integerForKey(kDeveloperProfiles));
}

void PVDDefaultsManager::setDeveloperProfilesCount(uint64_t count) {
    developer_->setInteger(static_cast<int64_t>(count), kDeveloperProfiles);
}

bool PVDDefaultsManager::isDeveloperProfileLoaded() const {
    bool loaded = developer_->integerForKey(kDeveloperProfiles) != 0;
    if (loaded != developer_->boolForKey(kDeveloperProfileLoadedDefaultsKey)) {
        developer_->setBool(loaded, kDeveloperProfileLoadedDefaultsKey);
    }
    return loaded;
}

bool PVDDefaultsManager::profilesEverInstalled() const {
    return developer_->boolForKey(kDeveloperProfileLoadedDefaultsKey);
}

const std::shared_ptr<FKUserDefaults>& PVDDefaultsManager::activeDefaults() const {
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
    const auto& suite = activeDefaults();
    if (!suite->setObject(value, key)) {
        os_log_error(PVDLogFacility(), "Failed to store value for key %@, %@", key,
                     suite->lastError());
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
    if (object.isNone()) return false;
    FKErrorPtr error;
    auto data = FKKeyedArchiver::archivedDataWithRootObject(object, true, &error);
    if (!data) {
        os_log_error(PVDLogFacility(), "Failed to create FKData object, %@", error);
        return false;
    }
    return setObject(FKValue(std::move(*data)), key);
}

FKValue PVDDefaultsManager::objectForDefaultWithCustomClass(const std::string& key) const {
    FKValue stored = objectForDefault(key);
    if (stored.isNone()) return {};
    return _decodeObject(stored, key);
}

FKValue PVDDefaultsManager::decodedObjectInSuite(const FKUserDefaults& suite,
                                                 const std::string& key) const {
    if (key.empty()) {
        os_log_error(PVDLogFacility(), "Cannot retrieve value of nil key");
        return {};
    }
    FKValue stored = suite.objectForKey(key);
    if (stored.isNone()) return {};
    return _decodeObject(stored, key);
}

FKValue PVDDefaultsManager::objectForKeyInDefaultDomain(const std::string& key) const {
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
    setDeveloperProfilesCount(0);
    developer_->removePersistentDomainForName(kProvisaDeveloperUserDefaultsDomain);
}

void PVDDefaultsManager::clearPrivateAndSharedLocalData() {
    for (const char* key : kLocalCloudDataKeys) clearObjectForDefault(key);
}
