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
    // anyone else shows in its status, so a look at the status stands in for a read. While the
    // directory is watched, the kernel also reports every change made in it as it happens: an
    // entry made during the current watch, of a file with no change reported since, is of the
    // same file, and needs no look at all.
    struct CachedFile {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        FKData data;
        // Decoded from data, once asked for, as the record `decodedID` in the state
        // `synchronized`.
        CRRecordPtr record;
        CRRecordID decodedID;
        bool synchronized = false;
        uint64_t watch = 0;  // the watch it was made or last looked at in (0: none)
    };
    static bool sameFile(const CachedFile& cached, const struct stat& st);

    std::string filePath(const std::string& name) const { return path_ + "/" + name; }
    bool writeRecordLocked(const CRRecordPtr& record, FKErrorPtr* error);
    // The file's contents, from memory while it is unchanged; `st` is its status when known,
    // taken during the watch `watch` (see watchedEntry).
    std::optional<FKData> cachedDataForName(const std::string& name, const struct stat* st,
                                            uint64_t watch, FKErrorPtr* error, CachedFile* entry);
    // Hands `use` the entry of a file with no change reported during the current watch (under
    // the lock); otherwise false. *watch: the current watch (0 when the directory is not watched).
    bool watchedEntry(const std::string& name, uint64_t* watch,
                      const std::function<void(const CachedFile&)>& use);
    // Takes the reported changes, forgetting the files they name; the current watch (a new one
    // after reports were lost or the directory went, 0 when it cannot be watched). Under
    // cacheMutex_.
    uint64_t takeChangesLocked();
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
    // The change reports (inotify) of the directory, under cacheMutex_.
    int changes_ = -1;
    int watchDescriptor_ = -1;
    uint64_t watch_ = 0;  // numbers the watches; 0 while there is none
    uint64_t watches_ = 0;
};
