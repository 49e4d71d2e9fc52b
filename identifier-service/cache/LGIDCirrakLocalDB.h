// The on-disk cache of one secret store's cloud records: one file per record, "<name>.local"
// (not yet confirmed by the cloud) or "<name>.cloud" (matches the cloud), plus the side files
// "UserRecordID", "NeedsFetch" and "SyncEngineStatus". Directories are 0700 and files 0600:
// the records hold secrets.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cirrak/CRRecord.h"
#include "environment/LGBriefLock.h"
#include "fundra/FKError.h"
#include "fundra/FKFileSignature.h"

class LGIDCirrakLocalDB;

class LGIDCirrakLocalDBDelegate {
  public:
    virtual ~LGIDCirrakLocalDBDelegate() = default;
    // After every successful record write, with the cache's lock held.
    virtual void cirrakLocalDBDidChangeRecord(LGIDCirrakLocalDB& localDB,
                                              const CRRecordPtr& record) = 0;
};

class LGIDCirrakLocalDB {
  public:
    // The cache of a container below the environment's data path. Nothing, with an error of
    // domain "LGError", when the directory cannot be formed (a container that is not one path
    // component of reverse-dotted characters) or cannot be made.
    static std::shared_ptr<LGIDCirrakLocalDB> initWithContainerIdentifier(
        const std::string& containerIdentifier, const std::string& recordType,
        const CRRecordZoneID& recordZoneID, FKErrorPtr* error);

    // Whether a container identifier may name the cache directory.
    static bool isValidContainerIdentifier(const std::string& containerIdentifier);

    bool zoneCreated() const { return zoneCreated_; }
    void setDelegate(std::weak_ptr<LGIDCirrakLocalDBDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::string& recordType() const { return recordType_; }
    const CRRecordZoneID& recordZoneID() const { return recordZoneID_; }
    // The cache directory.
    const std::string& pathURL() const { return path_; }

    // Side files (the store calls these from its access queue only).
    std::optional<std::string> userRecordIDName();
    // Whether the user changed (which empties the cache).
    bool setUserRecordIDName(const std::optional<std::string>& name);
    bool needsFetchRecords();
    void setNeedsFetchRecords(bool needsFetch);
    std::optional<std::string> syncStatusCode();
    void setSyncStatusCode(const std::optional<std::string>& code);

    // Records.
    bool writeRecord(const CRRecordPtr& record, FKErrorPtr* error);
    // The record, or nothing (no file, or a read error in *error).
    CRRecordPtr recordWithID(const CRRecordID& recordID, FKErrorPtr* error);
    bool deleteRecordWithID(const CRRecordID& recordID, FKErrorPtr* error);
    std::vector<CRRecordID> pendingRecordIDs();
    void clearData();
    std::vector<CRRecordPtr> allRecords();

    // File primitives.
    std::optional<FKData> dataForName(const std::string& name, FKErrorPtr* error);
    bool writeDataForName(const std::optional<FKData>& data, const std::string& name,
                          FKErrorPtr* error);
    bool fileExists(const std::string& name);
    bool deleteIfExists(const std::string& name, FKErrorPtr* error);
    static std::optional<FKData> encodeRecord(const CRRecord& record);
    CRRecordPtr decodeRecordFromData(const FKData& data, const CRRecordID* recordID,
                                     bool isSynchronized) const;

    LGIDCirrakLocalDB(std::string recordType, CRRecordZoneID zoneID, std::string path);
    ~LGIDCirrakLocalDB();
    LGIDCirrakLocalDB(const LGIDCirrakLocalDB&) = delete;
    LGIDCirrakLocalDB& operator=(const LGIDCirrakLocalDB&) = delete;

  private:
    // What was last read of a file, kept while the file is the same one: the same inode, size
    // and change times. Every write and removal here forgets the file's entry; a change made by
    // anyone else shows in its status, so a look at the status stands in for a read. The
    // process's file-change watch (FKFileChanges) also tells when the file may have changed: an
    // entry looked at under the file's current stamp is of the same file, and needs no look at
    // all (a stamp also moves at least every 100 ms).
    struct CachedFile {
        FKFileSignature signature;  // with the status change time
        FKData data;
        // Decoded from data, once asked for, as the record `decodedID` in the state
        // `synchronized`.
        CRRecordPtr record;
        CRRecordID decodedID;
        bool synchronized = false;
        uint64_t stamp = 0;  // the file's stamp when it was made or last looked at (0: none)
    };

    std::string filePath(const std::string& name) const { return path_ + "/" + name; }
    bool writeRecordLocked(const CRRecordPtr& record, FKErrorPtr* error);
    // The file's contents, from memory while it is unchanged; `st` is its status when known,
    // taken after the file's stamp `stamp` (without a status, a stamp of 0 is taken here, before
    // the look).
    std::optional<FKData> cachedDataForName(const std::string& name, const struct stat* st,
                                            uint64_t stamp, FKErrorPtr* error, CachedFile* entry);
    // Hands `use` the entry of a file whose stamp has not moved since the entry was looked at
    // (under the lock); otherwise false. *stamp: the file's stamp now (0 when its directory
    // cannot be watched).
    bool watchedEntry(const std::string& name, uint64_t* stamp,
                      const std::function<void(const CachedFile&)>& use);
    void forget(const std::string& name);
    void forgetAll();

    bool zoneCreated_ = false;
    std::weak_ptr<LGIDCirrakLocalDBDelegate> delegate_;
    std::string recordType_;
    CRRecordZoneID recordZoneID_;
    std::string path_;
    std::mutex mutex_;
    LGBriefLock cacheMutex_;
    std::unordered_map<std::string, CachedFile> cache_;  // under cacheMutex_
};
