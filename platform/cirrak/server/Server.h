// The cloud server: one SQLite file that every process of every device root opens. It keeps,
// per container and environment, each account's private zones, the zones shared to it and a
// public database; one change sequence with tombstones for deleted records and zones; shares,
// subscriptions, fault rules and the call journal. Writes take the database's write lock
// (BEGIN IMMEDIATE) so they are serialised across processes; reads see one snapshot (WAL).
// Every value reaches SQL as a bound parameter.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cirrak/CRError.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRRecordZone.h"
#include "cirrak/CRServerChangeToken.h"
#include "cirrak/CRShare.h"
#include "cirrak/CRShareMetadata.h"
#include "cirrak/CRSubscription.h"
#include "cirrak/server/Crypto.h"
#include "fundra/FKFileSignature.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cirrak {

struct Caller {
    std::string container;
    int64_t environment = 1;
    std::string account;  // empty: no signed-in account
    std::string device;
    std::string signingIdentifier;
};

using ItemErrors = std::vector<std::pair<CRItemID, FKErrorPtr>>;

struct AccountFacts {
    std::string name;
    std::string userRecordName;
    int64_t status = 1;
    bool deviceToDeviceEncryption = true;
    bool validCredentials = true;
};

struct CallDescription {
    std::string kind;
    int64_t scope = 0;
    std::vector<CRRecordZoneID> zones;
    std::vector<CRRecordID> records;
    bool everyZone = false;  // a listing concerns every zone of the scope
    int64_t qos = -1;
    std::string attribution;
    std::optional<int64_t> policy;
    std::string flags;
};

struct FaultRule {
    int64_t id = 0;
    std::string kind;   // "" or "*": any
    int64_t scope = 0;  // 0: any
    std::string zone;
    std::string record;
    int64_t nth = 0;  // 0: every matching call
    int64_t seen = 0;
    int64_t code = 0;      // 0: no error
    int64_t itemCode = 0;  // with code 2: the code of each concerned item
    double retryAfter = 0;
    bool serverRecord = false;  // with code 14: the server's record in the error
    double delay = 0;           // seconds on the platform clock
    bool hold = false;          // until the testing face releases held calls
};

struct FaultEffect {
    FKErrorPtr error;
    double delay = 0;
    bool hold = false;
};

struct JournalEntry {
    int64_t id = 0;
    std::string device;
    std::string kind;
    int64_t scope = 0;
    std::string zones;
    std::string records;
    int64_t qos = -1;
    std::string attribution;
    int64_t policy = -1;
    std::string flags;
};

struct ModifyRequest {
    std::vector<CRRecordPtr> save;
    std::vector<CRRecordID> del;
    std::optional<int64_t> policy;
    bool atomic = true;
    bool markNeedsNewToken = false;
};

struct ModifyResult {
    std::vector<std::pair<CRRecordPtr, FKErrorPtr>> perRecord;  // in the order of save
    std::vector<CRRecordID> deleted;
};

class Server {
  public:
    // The server of a cloud file, shared by the whole process; made (with its directory) when
    // missing.
    static std::shared_ptr<Server> open(const std::string& path, FKErrorPtr* error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& path() const { return path_; }
    std::string sideDirectory() const { return path_ + ".d"; }

    // ---- Accounts ----
    std::optional<AccountFacts> account(const std::string& name, bool create);
    bool setAccount(const AccountFacts& facts);
    std::vector<AccountFacts> accounts();
    // Tells running processes that account facts changed.
    void stampAccounts();
    std::string accountStampPath() const { return sideDirectory() + "/accounts.stamp"; }
    // Replaces the account's key: its zones' keys can no longer be unwrapped.
    bool loseIdentity(const std::string& account);

    // ---- Zones ----
    FKErrorPtr fetchZones(const Caller& caller, int64_t scope,
                          const std::vector<CRRecordZoneID>* ids,
                          std::map<CRRecordZoneID, CRRecordZonePtr>* out, ItemErrors* items);
    FKErrorPtr modifyZones(const Caller& caller, int64_t scope,
                           const std::vector<CRRecordZoneID>& save,
                           const std::vector<CRRecordZoneID>& del,
                           std::vector<CRRecordZoneID>* saved, std::vector<CRRecordZoneID>* deleted,
                           ItemErrors* items);
    // A zone of the public database (fixtures and cirrakctl).
    bool createPublicZone(const std::string& container, int64_t environment,
                          const std::string& zoneName);

    // ---- Records ----
    FKErrorPtr fetchRecords(const Caller& caller, int64_t scope, const std::vector<CRRecordID>& ids,
                            std::map<CRRecordID, CRRecordPtr>* out, ItemErrors* items);
    FKErrorPtr modifyRecords(const Caller& caller, int64_t scope, const ModifyRequest& request,
                             ModifyResult* result, ItemErrors* items);

    // ---- Changes ----
    FKErrorPtr databaseChanges(const Caller& caller, int64_t scope,
                               const CRServerChangeTokenPtr& since,
                               std::vector<CRRecordZoneID>* changed,
                               std::vector<CRRecordZoneID>* deleted, CRServerChangeTokenPtr* token);
    FKErrorPtr zoneChanges(const Caller& caller, int64_t scope, const CRRecordZoneID& zone,
                           const CRServerChangeTokenPtr& since, std::vector<CRRecordPtr>* changed,
                           std::vector<std::pair<CRRecordID, std::string>>* deleted,
                           CRServerChangeTokenPtr* token);
    // Drops tombstones up to the current position: older tokens answer 21 from now on.
    bool compactHistory();
    int64_t currentSequence();

    // ---- Subscriptions ----
    FKErrorPtr fetchSubscriptions(const Caller& caller, int64_t scope,
                                  const std::vector<std::string>* ids,
                                  std::map<std::string, CRSubscriptionPtr>* out, ItemErrors* items);
    FKErrorPtr modifySubscriptions(const Caller& caller, int64_t scope,
                                   const std::vector<CRSubscriptionPtr>& save,
                                   const std::vector<std::string>& del,
                                   std::vector<CRSubscriptionPtr>* saved,
                                   std::vector<std::string>* deleted);

    // ---- Shares ----
    FKErrorPtr shareMetadata(const Caller& caller, const std::string& url, const std::string& token,
                             CRShareMetadataPtr* out);
    FKErrorPtr acceptShare(const Caller& caller, const CRShareMetadata& metadata, CRSharePtr* out);

    // ---- Fault rules and journal ----
    int64_t addFaultRule(const FaultRule& rule);
    void removeFaultRules();
    std::vector<FaultRule> faultRules();
    FaultEffect evaluateFaults(const Caller& caller, const CallDescription& call);
    void setJournalEnabled(bool enabled);
    // What starts every call: its journal entry when the journal is on, and the effect of the
    // fault rules that match it. The call is described (`describe`) only when either is on.
    FaultEffect enterCall(const Caller& caller,
                          const std::function<void(CallDescription&)>& describe);
    std::vector<JournalEntry> journal();
    void clearJournal();

    // Accounts, zones, records (encrypted values as digests), shares and subscriptions as text;
    // never keys, tokens or clear encrypted values.
    std::string dump();

  private:
    struct ZoneRef;
    struct Touched;
    class Stmt;
    class Txn;
    explicit Server(std::string path);
    bool initialise(FKErrorPtr* error);

    sqlite3_stmt* prepare(const char* sql);
    bool exec(const char* sql);
    int64_t nextSeq();
    int64_t seqLocked();
    FKErrorPtr me(const Caller& caller, bool required, AccountFacts* out);
    std::optional<AccountFacts> accountLocked(const std::string& name, bool create);
    std::optional<AccountFacts> accountByUserRecordLocked(const std::string& userRecordName);
    FKErrorPtr resolve(const Caller& caller, int64_t scope, const CRRecordZoneID& zone, bool write,
                       bool mustExist, ZoneRef* out);
    std::optional<Key> zoneKey(const Caller& caller, const ZoneRef& ref, bool create,
                               FKErrorPtr* error);
    bool ensureZoneRow(const Caller& caller, const ZoneRef& ref, int64_t seq);
    void touchZone(const ZoneRef& ref, Touched& touched);
    bool zoneHasTombstones(const Caller& caller, const ZoneRef& ref);
    CRRecordPtr loadRecord(const Caller& caller, const ZoneRef& ref, const std::string& name,
                           const CRRecordZoneID& asZone, FKErrorPtr* error);
    CRRecordPtr recordFromRow(const Caller& caller, const ZoneRef& ref, const std::string& name,
                              const CRRecordZoneID& asZone, const Stmt& row, int col,
                              FKErrorPtr* error);
    CRSharePtr loadShare(const Caller& caller, const ZoneRef& ref, const CRRecordZoneID& asZone,
                         bool withTokens);
    FKErrorPtr saveOne(const Caller& caller, int64_t scope, const ModifyRequest& request,
                       const CRRecordPtr& record, CRRecordPtr* saved, Touched& touched);
    FKErrorPtr saveShare(const Caller& caller, const ZoneRef& ref, const CRShare& share,
                         CRRecordPtr* saved, Touched& touched);
    FKErrorPtr deleteOne(const Caller& caller, int64_t scope, const ModifyRequest& request,
                         const CRRecordID& id, Touched& touched);
    void dropParticipantsLocked(const Caller& caller, const ZoneRef& ref, int64_t seq,
                                Touched& touched);
    std::string tokenScope(const Caller& caller, const std::string& what);
    CRServerChangeTokenPtr makeToken(int64_t position, const std::string& scope);
    bool readToken(const CRServerChangeTokenPtr& token, const std::string& scope,
                   int64_t* position);
    void notifySubscribers(const Touched& touched);
    bool anySubscriptions(const Touched& touched);

    // Facts looked up once per call: the caller's account and the zone keys it opened.
    struct CallCache {
        bool active = false;
        std::string account;
        std::optional<AccountFacts> self;
        std::map<std::string, Key> keys;
        std::map<std::string, std::shared_ptr<ZoneRef>> zoneRefs;
        // Within a write call: the sequence handed out so far, written once before the commit
        // (flushCall).
        bool sequenceLoaded = false;
        int64_t sequence = 0;
        // The newest position handed out is a record row's (the meta row need not change).
        bool sequenceInRecords = false;
        // Whether a zone holds tombstones (a save of a record deleted before removes its own).
        std::map<std::pair<std::string, std::string>, bool> zoneTombstones;
        // The zones' wrapped keys as stored, by the key's associated data.
        std::map<std::string, FKData> wrappedKeys;
        // Whether the caller's container has subscriptions.
        std::optional<bool> subscribers;
    };
    struct CacheScope {
        explicit CacheScope(Server& s) : server(s) {
            server.cache_ = CallCache{};
            server.cache_.active = true;
        }
        ~CacheScope() { server.cache_ = CallCache{}; }
        Server& server;
    };
    // Whether the journal is on and fault rules exist, read again when the flags' stamp file
    // beside the cloud file (not in its watched side directory) changed: whoever changes them (any
    // process) rewrites it after the commit, so a call looks at one file's status instead of
    // opening a read of its own.
    void readFlags(bool* journal, bool* faults);
    // A write of records hands what it found to the next write of the same caller, which takes
    // it only when no connection (of this process or another) committed in between: the cloud
    // file's data version, read inside the write lock, tells. Opened zone keys are not carried
    // (the account's key file may have changed), nor anything after a failed write.
    void resumeCarriedCall(const Caller& caller);
    void carryCall(const Caller& caller);
    bool dataVersion(uint32_t* out);
    void stampFlags();
    void journalLocked(const Caller& caller, const CallDescription& call);
    bool flushCall();
    std::vector<FaultRule> rulesLocked();

    std::string path_;
    KeyStore keys_;
    CallCache cache_;
    struct CarriedCall {
        bool valid = false;
        uint32_t version = 0;
        std::string container;
        int64_t environment = 0;
        std::string account;
        CallCache cache;
    };
    CarriedCall carried_;
    std::string flagsStampPath_;
    bool flagsKnown_ = false;
    FKFileSignature flagsStamp_;
    uint64_t flagsWatchStamp_ = 0;
    bool journalOn_ = false;
    bool faultsOn_ = false;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // Prepared once per connection, by the address of the statement's text (SQL literals).
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    // Zone keys unwrapped before, by zone: the wrapped key and the account key they came from.
    struct UnwrappedKey {
        FKData wrapped;
        Key accountKey{};
        Key key{};
    };
    std::map<std::string, UnwrappedKey> unwrapped_;
    uint64_t epoch_ = 0;
    // Records are keyed by their change position (files made before keep it in the meta row).
    bool recordsKeyedBySeq_ = false;
};

// The fields of a stored record (plain, or encrypted ones once opened): a keyed archive of a
// dictionary of property-list values. Rows of the shared file are outside input: nothing when
// the data is malformed or too large.
std::optional<FKDictionary> decodeFields(const FKData& data);

// Builds records from server rows (internal).
struct RecordAccess {
    static void setSystemFields(CRRecord& r, FKDate created, FKDate modified, std::string tag,
                                std::string creator);
    static FKDictionary& fields(CRRecord& r) { return r.fields_.own(); }
    static const FKDictionary& fieldValues(const CRRecord& r) { return r.fields_.values(); }
    static FKDictionary& encrypted(CRRecord& r) { return r.encrypted_.own(); }
    // Fields kept as their archive, decoded when first read.
    static void setFieldArchive(CRRecord& r, FKData archive);
    static void setEncryptedArchive(CRRecord& r, FKData archive);
    static void clearChanges(CRRecord& r);
    static void setURL(CRShare& s, std::string url) { s.url_ = std::move(url); }
    static std::vector<CRShareParticipantPtr>& participants(CRShare& s) { return s.participants_; }
    static void setRecordID(CRRecord& r, CRRecordID id) { r.recordID_ = std::move(id); }
};

}  // namespace cirrak
