// Preference suites. Each suite is one property-list file below the device root,
// "/Library/Preferences/<suite>.plist", shared by every instance and every process: writes
// replace the file atomically under a file lock around the read-modify-write, and reads notice
// another writer's change by the file's identity (inode, size, modification time) and reload.
//
// A file that cannot be parsed reads as an empty suite and stays on disk untouched until a write
// replaces it; a file that exists but cannot be read is never replaced (the write fails).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class FKUserDefaults {
  public:
    // The process's own suite, named after the program (its executable's name).
    static std::shared_ptr<FKUserDefaults> standardUserDefaults();
    // The suite of that name. Nothing for a name that cannot name a file (containing "/" or
    // NUL, ".", "..", or longer than 200 bytes); an empty name gives the standard suite.
    static std::shared_ptr<FKUserDefaults> initWithSuiteName(const std::string& suiteName);

    const std::string& suiteName() const;
    // Path of the suite's file (below the device root).
    std::string filePath() const;

    // The stored value, or nothing.
    FKValue objectForKey(const std::string& key) const;
    // Typed reads: nothing / 0 / false when absent or of another kind. Numbers convert as
    // FKValue's number conversions do (a string holding a number counts).
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<FKData> dataForKey(const std::string& key) const;
    std::optional<FKDate> dateForKey(const std::string& key) const;
    std::optional<FKArray> arrayForKey(const std::string& key) const;
    std::optional<FKDictionary> dictionaryForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;

    // Stores a property-list value; nothing removes the key. A value that is not a property
    // list (null, an object, or one inside a container) is refused: false, the suite unchanged,
    // the error in lastError().
    bool setObject(const FKValue& value, const std::string& key);
    bool setInteger(int64_t value, const std::string& key) { return setObject(value, key); }
    bool setBool(bool value, const std::string& key) { return setObject(value, key); }
    bool setDouble(double value, const std::string& key) { return setObject(value, key); }
    bool setDate(const FKDate& value, const std::string& key) { return setObject(value, key); }
    bool setData(const FKData& value, const std::string& key) { return setObject(value, key); }
    bool removeObjectForKey(const std::string& key);
    // Stores several values in one replacement of the file, each as setObject would (nothing
    // removes its key): all of them, or none with the error in lastError().
    bool setObjectsForKeys(const std::vector<std::pair<std::string, FKValue>>& values);

    // Every key and value of the suite.
    FKDictionary dictionaryRepresentation() const;
    // The whole domain of that name (this suite or another): its file is removed.
    bool removePersistentDomainForName(const std::string& domainName);
    // Contents of the named domain, or nothing when it has no readable file.
    std::optional<FKDictionary> persistentDomainForName(const std::string& domainName) const;

    // Writes are durable when they return; this only picks up other processes' changes.
    bool synchronize();
    // Error of the last failed read or write of this suite (shared by its instances).
    FKErrorPtr lastError() const;

    struct Suite;  // the process-wide shared state of one suite

  private:
    explicit FKUserDefaults(std::shared_ptr<Suite> suite) : suite_(std::move(suite)) {}
    std::shared_ptr<Suite> suite_;
};
