/*
 * Turns values into archived bytes in generic-password items, one per key, and back. A write
 * archives first and then replaces the item under a lock shared by the process; a read takes no
 * lock, so it can meet the moment when the old item is deleted and the new one not yet added.
 * Reading, writing and removing start from the same query, which keeps them on the same item. A
 * failed read returns nothing and sets the error, while a failed write is only logged.
 */
#include "PRKeychainStore.h"

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKLog.h"
#include "system/Log.h"

namespace {

FKValue keyData(const std::string& key) {
    return FKValue(FKData(key.begin(), key.end()));
}

// Shows at most the first 32 bytes, two hex digits each, high half first. The bytes 10 and 255
// give "{length = 2, bytes = 0x0aff}"; from 33 bytes on, "..." follows the digits.
std::string dataDescription(const FKData& data) {
    static const char* hex = "0123456789abcdef";
    std::string out = "{length = " + std::to_string(data.size()) + ", bytes = 0x";
    for (size_t i = 0; i < data.size() && i < 32; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    if (data.size() > 32) out += "...";
    return out + "}";
}

}  // namespace

// A static local gives all callers the same mutex, created on first use. It orders writers within
// this process only.
std::mutex& PRKeychainStore::writeLock() {
    static std::mutex lock;
    return lock;
}

FKDictionary PRKeychainStore::_keychainQuery(const std::string& key) {
    return FKDictionary{
        {kGvdAttrAccessGroup, FKValue("korvane")},
        {kGvdClass, FKValue(kGvdClassGenericPassword)},
        {kGvdAttrService, FKValue("com.korvane.PrivoraService")},
        {kGvdAttrAccessible, FKValue(kGvdAttrAccessibleAfterFirstUnlock)},
        {kGvdAttrGeneric, keyData(key)},
        {kGvdAttrAccount, keyData(key)},
    };
}

// Callers must look at found, not at the data: an item with empty data and a missing item both
// return no bytes.
FKData PRKeychainStore::_readDataFromKeychain(const std::string& key, FKErrorPtr* error,
                                              bool* found) {
    FKDictionary query = _keychainQuery(key);
    query[kGvdReturnData] = FKValue(true);
    FKValue result;
    OSStatus status = GvdItemCopyMatching(query, &result);
    *found = false;
    if (status == errGvdSuccess && result.isData()) {
        *found = true;
        return *result.asData();
    }
    if (status == errGvdItemNotFound)
        os_log(OS_LOG_DEFAULT, "No previous keychain records found for key %@.", key);
    else
        os_log(OS_LOG_DEFAULT, "Error %ld retrieving secure data for key %@", long(status), key);
    FKSetError(error, FKError::errorWithDomain(PRKeychainStoreErrorDomain, status));
    return {};
}

FKValue PRKeychainStore::objectForKey(const std::string& key, FKErrorPtr* error) {
    FKErrorPtr readError;
    bool found;
    FKData data = _readDataFromKeychain(key, &readError, &found);
    if (!found) {
        os_log(OS_LOG_DEFAULT, "[%@]: Unable to find key: %@", "PRKeychainStore", key);
        FKSetError(error, readError);
        return FKValue();
    }
    os_log(OS_LOG_DEFAULT, "[%@]: Successfully read key: %@", "PRKeychainStore", key);
    FKErrorPtr archiveError;
    // Only numbers and dates are allowed out of the archive; an item holding another class ends in
    // the error branch.
    FKValue value = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {FKNumberClassName, FKDateClassName}, data, &archiveError);
    if (value.isNone() || archiveError) {
        // Unarchiving can yield nothing without reporting an error. One is made here because the
        // log line below dereferences it and the caller relies on it to notice the failure.
        if (!archiveError)
            archiveError =
                FKError::make(PRKeychainStoreErrorDomain, errGvdDecode, "The item holds no value.");
        FKLog("[PRKeychainStore]: Error unarchiving data: " + dataDescription(data) +
              ". Error: " + archiveError->localizedDescription());
        FKSetError(error, archiveError);
        return FKValue();
    }
    return value;
}

void PRKeychainStore::setObject(const FKValue& value, const std::string& key) {
    if (value.isNone()) return _removeObjectForKey(key);
    FKErrorPtr error;
    // Archiving comes before the keychain is touched, so a value that cannot be archived leaves
    // the old item as it was.
    auto data = FKKeyedArchiver::archivedDataWithRootObject(value, true, &error);
    if (!data) {
        os_log(OS_LOG_DEFAULT, "[%@]: Error archiving data for key: %@ and value: %@. Error: %@",
               "PRKeychainStore", key, value, error);
        return;
    }
    // Covers the delete and the add together, so two writers in the process cannot mix their
    // steps.
    std::lock_guard<std::mutex> guard(writeLock());
    _writeDataToKeychain(key, &*data);
}

void PRKeychainStore::_writeDataToKeychain(const std::string& key, const FKData* data) {
    FKDictionary query = _keychainQuery(key);
    FKDictionary deleteQuery = query;
    // Without this attribute the delete also matches an item that was stored with a different
    // accessibility.
    deleteQuery.erase(kGvdAttrAccessible);
    (void)GvdItemDelete(deleteQuery);
    if (!data) return;
    FKDictionary add = query;
    add[kGvdValueData] = FKValue(*data);
    OSStatus status = GvdItemAdd(add, nullptr);
    // The result of the delete is ignored, and another process may add the item in between, so a
    // duplicate is still possible. It is then updated in place. The class stays in the query,
    // where it selects the item, and is left out of the attributes to change.
    if (status == errGvdDuplicateItem) {
        FKDictionary attributes = query;
        attributes.erase(kGvdClass);
        attributes[kGvdValueData] = FKValue(*data);
        OSStatus updated = GvdItemUpdate(query, attributes);
        if (updated != errGvdSuccess)
            os_log(OS_LOG_DEFAULT, "Failed to update keychain item %@. Error %d", key,
                   int(updated));
    } else if (status != errGvdSuccess) {
        os_log(OS_LOG_DEFAULT, "Error %d checking for existence of keychain item %@", int(status),
               key);
    }
}

void PRKeychainStore::_removeObjectForKey(const std::string& key) {
    FKDictionary query = _keychainQuery(key);
    query.erase(kGvdAttrAccessible);
    (void)GvdItemDelete(query);
}
