// The service's cache: numbers and dates, each archived into one generic-password item of the
// keychain.
#pragma once

#include <mutex>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "guardra/GvdItem.h"

inline constexpr const char* PRKeychainStoreErrorDomain = "PRKeychainStoreErrorDomain";

class PRKeychainStore {
  public:
    // The unarchived number or date; nothing with the slot set on failure (a failed read leaves
    // an error there, a successful one leaves the slot as it was).
    static FKValue objectForKey(const std::string& key, FKErrorPtr* error);
    // Archives and writes the value; nothing removes the item.
    static void setObject(const FKValue& value, const std::string& key);

    static FKData _readDataFromKeychain(const std::string& key, FKErrorPtr* error, bool* found);
    static void _writeDataToKeychain(const std::string& key, const FKData* data);
    static void _removeObjectForKey(const std::string& key);
    static FKDictionary _keychainQuery(const std::string& key);

  private:
    static std::mutex& writeLock();
};
