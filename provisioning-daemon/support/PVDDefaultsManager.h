// The one access path to provisad's own preference suite and to the developer suite that takes
// its place while testing profiles are installed. Plain values are stored as they are; objects
// are stored as secure keyed archives and read back with a fixed list of allowed classes.
//
// The last archive read or written under each key of each suite is kept decoded: a read whose
// stored bytes are those bytes answers the kept objects without decoding (a write by another
// process or manager changes the bytes, so it is always seen, and only its changed entries are
// decoded), and writing an array that holds objects of the kept one encodes and decodes only the
// other elements. A record cache of a
// thousand entries thus costs one copy of its bytes per merge instead of a full decode and
// encode.
//
// An empty key stands for no key: the operations refuse it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKUserDefaults.h"
#include "fundra/FKValue.h"

class PVDDefaultsManager {
  public:
    static std::shared_ptr<PVDDefaultsManager> sharedManager();

    // Opens the developer suite, then the own suite. The process uses sharedManager(); a
    // separate manager sees the same suites.
    PVDDefaultsManager();
    PVDDefaultsManager(const PVDDefaultsManager&) = delete;
    PVDDefaultsManager& operator=(const PVDDefaultsManager&) = delete;

    // The classes an archive read back may hold (containers of them may nest).
    static const std::vector<std::string>& allowedClasses();

    const std::shared_ptr<FKUserDefaults>& PVDDefaults() const { return defaults_; }
    const std::shared_ptr<FKUserDefaults>& PVDDeveloperDefaults() const { return developer_; }

    // Number of installed testing-profile payloads, kept in the developer suite.
    uint64_t developerProfilesCount() const;
    void setDeveloperProfilesCount(uint64_t count);
    // Whether the developer suite is active (the profile count is not 0); records the answer
    // under "developerProfileLoaded" of the developer suite when it changed.
    bool isDeveloperProfileLoaded() const;
    // Whether the developer suite was active at the last check.
    bool profilesEverInstalled() const;
    // Every key and value of the active suite.
    FKDictionary dictionaryRepresentation() const;

    // Plain values in the active suite. Storing nothing removes the key.
    bool setObject(const FKValue& value, const std::string& key);
    FKValue objectForDefault(const std::string& key) const;

    // Objects of the allowed classes, as secure keyed archives in the active suite.
    bool setObjectWithCustomClass(const FKValue& object, const std::string& key);
    // Several objects stored in one write of the active suite: all of them or none.
    bool setObjectsWithCustomClass(const std::vector<std::pair<std::string, FKValue>>& objects);
    FKValue objectForDefaultWithCustomClass(const std::string& key) const;
    // The same read, always from the own suite or always from the developer suite.
    FKValue objectForKeyInDefaultDomain(const std::string& key) const;
    FKValue objectForKeyInDeveloperDomain(const std::string& key) const;

    // Removes the key from the active suite.
    bool removeObjectForDefault(const std::string& key);
    // Removes the key from the developer suite, then from the own suite.
    bool clearObjectForDefault(const std::string& key);
    // Sets the profile count to 0 and drops the whole developer suite.
    void clearDeveloperDefaults();
    // Drops the local copies of the cloud databases (record caches, change tokens, zone map)
    // from both suites.
    void clearPrivateAndSharedLocalData();

    // Decodes an archive read under key (the key only names it in the log).
    FKValue _decodeObject(const FKValue& data, const std::string& key) const;

  private:
    using ArchivePtr = std::shared_ptr<const FKIncrementalArchive>;

    const std::shared_ptr<FKUserDefaults>& activeDefaults() const;
    bool storeInSuite(FKUserDefaults& suite,
                      const std::vector<std::pair<std::string, FKValue>>& values);
    FKValue decodedObjectInSuite(const FKUserDefaults& suite, const std::string& key) const;
    // The archive kept for key in suite whose bytes are stored (the stored value), decoding and
    // keeping it when the kept one is of other bytes.
    ArchivePtr archiveFor(const FKUserDefaults& suite, const std::string& key,
                          const FKValue& stored) const;
    ArchivePtr keptArchive(const FKUserDefaults& suite, const std::string& key) const;
    void keepArchive(const FKUserDefaults& suite, const std::string& key, ArchivePtr archive) const;

    std::shared_ptr<FKUserDefaults> developer_;
    std::shared_ptr<FKUserDefaults> defaults_;
    mutable std::mutex archivesMutex_;
    mutable std::map<std::pair<const FKUserDefaults*, std::string>, ArchivePtr> archives_;
};
