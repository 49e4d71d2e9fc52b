/*
 * Keeps the whole cloud in one SQLite file: accounts, zones, records, shares, subscriptions,
 * injected faults and a journal of calls. A call typically takes mutex_, opens a transaction,
 * turns the caller's zone ID into a ZoneRef with resolve, and works through cached statements.
 * Changes take their positions from one growing sequence; change tags, change tokens and
 * tombstones are built on it. What changed is collected in a Touched value, and notifySubscribers
 * delivers pushes after the commit, once mutex_ is free again. Methods ending in Locked expect
 * mutex_ to be held.
 */
#include "cirrak/server/Server.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "cirrak/CRNotification.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "fundra/FKFileChanges.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKKeyedArchiver.h"
#include "korvanepushservice/KPNSpool.h"

namespace cirrak {

namespace {

// An owner of '' marks the public database. A record has one row, whose seq is its SQLite row key:
// saving it again moves the row to a new position, so a listing by seq gives each record once, in
// its newest state. Deletions leave a row in one of three tombstone tables: records per zone,
// zones per owner, and shared zones per participant. token_hash holds a digest, not the token.
// INSERT OR IGNORE sets the counters of a new file and leaves those of an existing one alone.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY, user_record TEXT NOT NULL UNIQUE,
  status INTEGER NOT NULL, d2d INTEGER NOT NULL, credentials INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS zones(container TEXT NOT NULL, env INTEGER NOT NULL, owner TEXT NOT NULL,
  name TEXT NOT NULL, created REAL NOT NULL, created_seq INTEGER NOT NULL, seq INTEGER NOT NULL,
  wkey BLOB, PRIMARY KEY(container, env, owner, name));
CREATE TABLE IF NOT EXISTS zone_tombstones(container TEXT NOT NULL, env INTEGER NOT NULL,
  owner TEXT NOT NULL, name TEXT NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(container, env, owner, name));
CREATE TABLE IF NOT EXISTS records(container TEXT NOT NULL, env INTEGER NOT NULL, owner TEXT NOT NULL,
  zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, tag TEXT NOT NULL,
  created REAL NOT NULL, modified REAL NOT NULL, creator TEXT NOT NULL, plain BLOB, enc BLOB,
  seq INTEGER PRIMARY KEY, UNIQUE(container, env, owner, zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON records(container, env, owner, zone, seq);
CREATE TABLE IF NOT EXISTS tombstones(container TEXT NOT NULL, env INTEGER NOT NULL, owner TEXT NOT NULL,
  zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(container, env, owner, zone, name));
CREATE INDEX IF NOT EXISTS tombstones_by_seq ON tombstones(container, env, owner, zone, seq);
CREATE TABLE IF NOT EXISTS shares(container TEXT NOT NULL, env INTEGER NOT NULL, owner TEXT NOT NULL,
  zone TEXT NOT NULL, url TEXT NOT NULL UNIQUE, PRIMARY KEY(container, env, owner, zone));
CREATE TABLE IF NOT EXISTS participants(container TEXT NOT NULL, env INTEGER NOT NULL,
  owner TEXT NOT NULL, zone TEXT NOT NULL, user TEXT NOT NULL, role INTEGER NOT NULL,
  permission INTEGER NOT NULL, acceptance INTEGER NOT NULL, token_hash TEXT NOT NULL,
  token_status INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(container, env, owner, zone, user));
CREATE TABLE IF NOT EXISTS shared_tombstones(container TEXT NOT NULL, env INTEGER NOT NULL,
  user TEXT NOT NULL, owner TEXT NOT NULL, zone TEXT NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(container, env, user, owner, zone));
CREATE TABLE IF NOT EXISTS subscriptions(container TEXT NOT NULL, env INTEGER NOT NULL,
  account TEXT NOT NULL, scope INTEGER NOT NULL, id TEXT NOT NULL, type INTEGER NOT NULL,
  content_available INTEGER NOT NULL, topic TEXT NOT NULL,
  PRIMARY KEY(container, env, account, scope, id));
CREATE TABLE IF NOT EXISTS faults(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, scope INTEGER NOT NULL,
  zone TEXT NOT NULL, record TEXT NOT NULL, nth INTEGER NOT NULL, seen INTEGER NOT NULL,
  code INTEGER NOT NULL, item_code INTEGER NOT NULL, retry_after REAL NOT NULL,
  server_record INTEGER NOT NULL, delay REAL NOT NULL, hold INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS journal(id INTEGER PRIMARY KEY, device TEXT NOT NULL, kind TEXT NOT NULL,
  scope INTEGER NOT NULL, zones TEXT NOT NULL, records TEXT NOT NULL, qos INTEGER NOT NULL,
  attribution TEXT NOT NULL, policy INTEGER NOT NULL, flags TEXT NOT NULL);
INSERT OR IGNORE INTO meta(k, v) VALUES('seq', 0), ('floor', 0), ('journal', 0), ('faults', 0);
)SQL";

// A zone's newest change position: its creation or the newest of its records and tombstones
// (the zone-wide share is a record too), so that a write touches no row of its zone.
#define CIRRAK_ZONE_POSITION                                                                     \
    "max(z.created_seq, coalesce((SELECT max(r.seq) FROM records r WHERE r.container = "         \
    "z.container AND r.env = z.env AND r.owner = z.owner AND r.zone = z.name), 0), "             \
    "coalesce((SELECT max(t.seq) FROM tombstones t WHERE t.container = z.container AND t.env = " \
    "z.env AND t.owner = z.owner AND t.zone = z.name), 0))"

constexpr size_t kMaxNameBytes = 255;
// One MiB for the archived fields and the sealed values of a record together, as saveOne adds them
// up.
constexpr size_t kMaxRecordBytes = 1u << 20;

// The classes an archive may contain when it is read back. A field type that is accepted for
// saving but missing here could not be read again, so this list and what fieldsArePlist admits go
// together.
const std::vector<std::string>& fieldClasses() {
    static const std::vector<std::string> classes{
        FKDictionaryClassName, FKArrayClassName,       FKStringClassName,
        FKDataClassName,       FKMutableDataClassName, FKNumberClassName,
        FKNullClassName,       FKDateClassName,        FKUUIDClassName};
    return classes;
}

FKData archive(const FKDictionary& d) {
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(d), true);
    return data ? *data : FKData{};
}

std::optional<FKDictionary> unarchive(const FKData& data) {
    return decodeFields(data);
}

// Used for zone names, record names, record types and subscription IDs: at least one byte and at
// most 255.
bool validName(const std::string& s) {
    return !s.empty() && s.size() <= kMaxNameBytes;
}

bool fieldsArePlist(const FKDictionary& d) {
    for (auto& [k, v] : d)
        if (k.empty() || !v.isPropertyList()) return false;
    return true;
}

// The position in lower-case hexadecimal.
std::string changeTag(int64_t seq) {
    // Sixteen digits of four bits hold a full 64-bit value, so the buffer cannot run out. Position
    // 255 gives ff and 256 gives 100; saveOne compares tags for equality, not by order.
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(seq), 16).ptr;
    return std::string(buf, end);
}

void putU64(FKData& d, uint64_t v) {
    for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Expects at + 8 to lie within the data. readToken checks for 28 bytes first, so its last read, at
// 20, ends exactly at the end.
uint64_t getU64(const FKData& d, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(d[at + i]) << (8 * i);
    return v;
}
uint64_t hash64(const std::string& s) {
    // Sixteen hex digits are the digest's first 64 bits, the most that stoull can take without an
    // overflow.
    std::string h = sha256Hex(s);
    return std::stoull(h.substr(0, 16), nullptr, 16);
}

FKErrorPtr err(int64_t code, const std::string& text) {
    return CRMakeError(code, text);
}

std::string joinZones(const std::vector<CRRecordZoneID>& zones) {
    std::string out;
    for (auto& z : zones) out += (out.empty() ? "" : ",") + z.zoneName();
    return out;
}
std::string joinRecords(const std::vector<CRRecordID>& ids) {
    std::string out;
    for (auto& r : ids)
        out += (out.empty() ? "" : ",") + r.zoneID().zoneName() + "/" + r.recordName();
    return out;
}

}  // namespace

std::optional<FKDictionary> decodeFields(const FKData& data) {
    if (data.size() > kMaxRecordBytes * 2) return std::nullopt;
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(fieldClasses(), data);
    if (const FKDictionary* d = v.asDictionary()) return *d;
    return std::nullopt;
}

// ---- statements ----------------------------------------------------------------------------

class Server::Stmt {
  public:
    // Borrows the cached statement for its SQL and gives it back reset. Two Stmt objects with the
    // same SQL must not live at once: they would share one cursor and one set of bindings. SQL
    // that cannot be prepared leaves st_ null, which makes bind do nothing and step answer false;
    // the column readers have no such check and need a row.
    Stmt(Server& server, const char* sql) : st_(server.prepare(sql)) {}
    ~Stmt() {
        // The reset ends the read that an unfinished query holds open, and clearing the bindings
        // drops the pointers to values bound in place.
        if (st_) {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }

    // Values are copied into the statement; in place, SQLite reads a string or blob that outlives
    // the statement's steps where it is (a Stmt clears its bindings when it ends), and a
    // temporary cannot be bound so.
    Stmt& bind(const std::string& s) { return text(s, SQLITE_TRANSIENT); }
    Stmt& bind(const char* s) { return bind(std::string(s)); }
    Stmt& inPlace(const std::string& s) { return text(s, SQLITE_STATIC); }
    Stmt& inPlace(const FKData& d) { return blob(d, SQLITE_STATIC); }
    Stmt& inPlace(const std::string&&) = delete;
    Stmt& inPlace(const FKData&&) = delete;
    Stmt& bind(int64_t v) {
        // Parameters are numbered from 1 and taken in order, so the chain of bind calls has to
        // follow the question marks in the SQL. Binding a Caller fills two of them, the container
        // and then the environment.
        if (st_) sqlite3_bind_int64(st_, ++n_, v);
        return *this;
    }
    Stmt& bind(int v) { return bind(static_cast<int64_t>(v)); }
    Stmt& bind(double v) {
        if (st_) sqlite3_bind_double(st_, ++n_, v);
        return *this;
    }
    Stmt& bind(const FKData& d) { return blob(d, SQLITE_TRANSIENT); }
    // The caller outlives every statement of its call.
    Stmt& bind(const Caller& c) { return inPlace(c.container).bind(c.environment); }
    Stmt& bind(const Caller&&) = delete;
    // True for a row; false when done or failed.
    bool step() {
        if (!st_) return false;
        rc_ = sqlite3_step(st_);
        ok_ = rc_ == SQLITE_ROW || rc_ == SQLITE_DONE;
        return rc_ == SQLITE_ROW;
    }
    // The step failed on a constraint (a row with the same key exists).
    bool constraintFailed() const { return (rc_ & 0xff) == SQLITE_CONSTRAINT; }
    bool run() {
        step();
        return ok_;
    }
    int64_t i(int col) const { return sqlite3_column_int64(st_, col); }
    double d(int col) const { return sqlite3_column_double(st_, col); }
    std::string s(int col) const {
        // NULL reads as an empty string. The length comes from sqlite3_column_bytes after the text
        // call, so a zero byte inside the text does not cut it short.
        const unsigned char* t = sqlite3_column_text(st_, col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    FKData b(int col) const {
        const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, col));
        int n = sqlite3_column_bytes(st_, col);
        return p ? FKData(p, p + n) : FKData{};
    }

  private:
    Stmt& text(const std::string& s, sqlite3_destructor_type lifetime) {
        if (st_) sqlite3_bind_text(st_, ++n_, s.data(), static_cast<int>(s.size()), lifetime);
        return *this;
    }
    Stmt& blob(const FKData& d, sqlite3_destructor_type lifetime) {
        if (!st_) return *this;
        // Empty data is stored as NULL, which b() turns back into empty data; saveOne and
        // recordFromRow use that for records without fields or without encrypted values.
        if (d.empty())
            sqlite3_bind_null(st_, ++n_);
        else
            sqlite3_bind_blob(st_, ++n_, d.data(), static_cast<int>(d.size()), lifetime);
        return *this;
    }

    sqlite3_stmt* st_;
    int n_ = 0;
    int rc_ = SQLITE_OK;
    bool ok_ = false;
};

// What resolve works out from a caller's zone ID. Rows are keyed by the owner's account name,
// while callers see asZone, with the default owner name or the owner's user record name. exists is
// false for a zone without a row yet, and ensureZoneRow then makes the row; createdSeq tells a
// zone from a later one of the same name.
struct Server::ZoneRef {
    std::string owner;  // account name; "" for the public database
    std::string zone;
    std::string ownerUserRecord;
    CRRecordZoneID asZone;  // the zone ID as this caller sees it
    bool isOwner = true;
    int64_t permission = CRShareParticipantPermissionReadWrite;
    int64_t createdSeq = 0;
    bool exists = false;
};

// Collected while a transaction runs and read by notifySubscribers after it. A call that rolls
// back must empty both sets, or it would announce changes that did not take place.
struct Server::Touched {
    // (owner, zone) pairs whose content changed, per container and environment of the caller.
    std::set<std::pair<std::string, std::string>> zones;
    // Participants (user record names) whose shared database changed without a zone change.
    std::set<std::string> sharedUsers;
    std::string container;
    int64_t environment = 1;
    // Whether the container has subscriptions at all, when the write looked before its commit.
    std::optional<bool> subscribers;
};

// RAII transaction: BEGIN IMMEDIATE for writes (the cross-process write lock), BEGIN for a
// read snapshot. Its statements are prepared once, like the others.
class Server::Txn {
  public:
    Txn(Server& server, bool write) : server_(server) {
        // A write transaction waits here for other processes up to the busy timeout; if it still
        // cannot start, open stays false and commit answers false. Taking the write lock at once
        // avoids a read that has to be upgraded later and may then fail as busy.
        open = run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    // Leaving a method early undoes its writes, so an error path needs no cleanup of the database;
    // after a commit there is nothing left to undo.
    ~Txn() { rollback(); }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    bool commit() {
        if (!open) return false;
        open = false;
        if (run("COMMIT")) return true;
        run("ROLLBACK");
        return false;
    }
    void rollback() {
        if (open) run("ROLLBACK");
        open = false;
    }
    bool open = false;

  private:
    bool run(const char* sql) {
        sqlite3_stmt* st = server_.prepare(sql);
        if (!st) return false;
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE;
    }
    Server& server_;
};

// ---- opening -------------------------------------------------------------------------------

std::shared_ptr<Server> Server::open(const std::string& path, FKErrorPtr* error) {
    // One server per cloud file for the life of the process: closing the last connection would
    // checkpoint and drop the write-ahead log, so reopening per call would cost a sync each time.
    static std::mutex mutex;
    // Allocated once and not freed, so no connection is closed by static destructors at exit. The
    // key is the path as given: two spellings of one file get two servers.
    static auto* servers = new std::map<std::string, std::shared_ptr<Server>>;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*servers)[path];
    if (slot) return slot;
    std::shared_ptr<Server> s(new Server(path));
    if (!s->initialise(error)) {
        servers->erase(path);
        return nullptr;
    }
    slot = s;
    return s;
}

Server::Server(std::string path)
    : path_(std::move(path)), keys_(path_ + ".d/keys"), flagsStampPath_(path_ + ".d/flags/stamp") {}

Server::~Server() {
    // sqlite3_close refuses a connection that still has statements, so they are finalized first.
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    if (db_) sqlite3_close(db_);
}

bool Server::initialise(FKErrorPtr* error) {
    std::error_code ec;
    std::filesystem::path p(path_);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::filesystem::create_directories(sideDirectory() + "/flags", ec);
    ::chmod(sideDirectory().c_str(), 0700);
    // NOMUTEX switches off SQLite's own connection lock. mutex_ does that work, so code that uses
    // db_ has to hold it once the server is shared.
    if (sqlite3_open_v2(path_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        FKSetError(error, err(CRErrorInternalError, "Cannot open the cloud file"));
        return false;
    }
    ::chmod(path_.c_str(), 0600);
    sqlite3_busy_timeout(db_, 15000);
    // With a write-ahead log, readers keep their snapshot while another process writes, and NORMAL
    // syncs at checkpoints and not at each commit.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=OFF");
    {
        // Two processes that open a new file together take turns here, so the second finds the
        // epoch of the first and does not make its own.
        Txn txn(*this, true);
        if (!exec(kSchema)) {
            FKSetError(error, err(CRErrorInternalError, "Cannot set up the cloud file"));
            return false;
        }
        // CREATE TABLE IF NOT EXISTS leaves an older records table as it is, so the table itself
        // is asked whether seq is its primary key. seqLocked and flushCall choose their way by
        // this.
        Stmt keyed(*this, "SELECT pk FROM pragma_table_info('records') WHERE name='seq'");
        recordsKeyedBySeq_ = keyed.step() && keyed.i(0) == 1;
        Stmt e(*this, "SELECT v FROM meta WHERE k='epoch'");
        if (e.step()) {
            epoch_ = static_cast<uint64_t>(e.i(0));
        } else {
            FKData r = randomBytes(8);
            // The top bit is cleared so that the number stays positive in SQLite's signed column
            // and reads back as the same value. Tokens carry the epoch, so one from another cloud
            // file, or from this path before the file was made anew, does not fit.
            epoch_ = getU64(r, 0) & 0x7fffffffffffffffull;
            Stmt ins(*this, "INSERT INTO meta(k, v) VALUES('epoch', ?)");
            ins.bind(static_cast<int64_t>(epoch_)).run();
        }
        txn.commit();
    }
    return true;
}

sqlite3_stmt* Server::prepare(const char* sql) {
    // A statement is compiled once and stays owned by statements_ until the server ends; callers
    // must not finalize it. SQL that fails to compile is not kept, and null is returned.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
    statements_.emplace(sql, st);
    return st;
}

bool Server::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The change sequence is the greater of the meta row and the newest record row (a record's
// position is its row key, found at once): a write whose last change is a saved record leaves
// the meta row as it was, one page fewer. A cloud file made before records were keyed by their
// position keeps the sequence in the meta row only.
int64_t Server::nextSeq() {
    // Within a cached call the sequence is read once and then counted in memory, and flushCall
    // stores it before the commit. sequenceInRecords turns false with each new position, and
    // saveOne sets it again once a record row holds that position.
    if (cache_.active) {
        if (!cache_.sequenceLoaded) {
            cache_.sequence = seqLocked();
            cache_.sequenceLoaded = true;
        }
        cache_.sequenceInRecords = false;
        return ++cache_.sequence;
    }
    // Without a cached call, as in acceptShare, the new position is written at once; 0 means that
    // it could not be stored.
    int64_t next = seqLocked() + 1;
    Stmt s(*this, "UPDATE meta SET v=? WHERE k='seq'");
    return s.bind(next).run() ? next : 0;
}

// Has to run before the commit of a cached call that changed something. With the meta row at 40
// and three saves at 41 to 43, the newest record row already gives 43 and nothing is written. If a
// deletion at 44 follows, no record row holds 44, so the meta row must, or the next call would
// hand out 44 again.
bool Server::flushCall() {
    if (!cache_.active || !cache_.sequenceLoaded) return true;
    if (recordsKeyedBySeq_ && cache_.sequenceInRecords) return true;
    Stmt s(*this, "UPDATE meta SET v=? WHERE k='seq'");
    return s.bind(cache_.sequence).run();
}

int64_t Server::seqLocked() {
    // coalesce covers an empty records table, where max gives NULL and would make the whole result
    // NULL. The caller holds mutex_.
    Stmt s(*this, recordsKeyedBySeq_
                      ? "SELECT max(v, coalesce((SELECT max(seq) FROM records), 0)) FROM meta "
                        "WHERE k='seq'"
                      : "SELECT v FROM meta WHERE k='seq'");
    return s.step() ? s.i(0) : 0;
}

int64_t Server::currentSequence() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seqLocked();
}

// ---- accounts ------------------------------------------------------------------------------

std::optional<AccountFacts> Server::accountLocked(const std::string& name, bool create) {
    if (name.empty()) return std::nullopt;
    {
        // The braces end this statement before the same SQL is used again below; both would
        // otherwise share one cached cursor.
        Stmt s(*this, "SELECT user_record, status, d2d, credentials FROM accounts WHERE name=?");
        s.bind(name);
        if (s.step()) return AccountFacts{name, s.s(0), s.i(1), s.i(2) != 0, s.i(3) != 0};
    }
    if (!create || name.size() > kMaxNameBytes) return std::nullopt;
    // The user record name is an underscore and 32 hex digits from 16 random bytes. A new account
    // starts available, with encryption and credentials on.
    AccountFacts f{name, "_" + hex(randomBytes(16)), CRAccountStatusAvailable, true, true};
    // With OR IGNORE a row that exists by now is kept, and the read that follows returns what is
    // stored, not what was proposed here.
    Stmt ins(*this,
             "INSERT OR IGNORE INTO accounts(name, user_record, status, d2d, credentials) "
             "VALUES(?, ?, ?, ?, ?)");
    ins.bind(f.name).bind(f.userRecordName).bind(f.status).bind(int64_t{1}).bind(int64_t{1}).run();
    Stmt s(*this, "SELECT user_record, status, d2d, credentials FROM accounts WHERE name=?");
    s.bind(name);
    if (s.step()) return AccountFacts{name, s.s(0), s.i(1), s.i(2) != 0, s.i(3) != 0};
    return std::nullopt;
}

std::optional<AccountFacts> Server::accountByUserRecordLocked(const std::string& userRecordName) {
    Stmt s(*this, "SELECT name, status, d2d, credentials FROM accounts WHERE user_record=?");
    s.bind(userRecordName);
    if (s.step()) return AccountFacts{s.s(0), userRecordName, s.i(1), s.i(2) != 0, s.i(3) != 0};
    return std::nullopt;
}

std::optional<AccountFacts> Server::account(const std::string& name, bool create) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looking first without a transaction keeps the case of a known account free of the write
    // lock; accountLocked looks again once the lock is held.
    if (auto f = accountLocked(name, false); f || !create) return f;
    Txn txn(*this, true);
    auto f = accountLocked(name, true);
    txn.commit();
    return f;
}

bool Server::setAccount(const AccountFacts& f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Txn txn(*this, true);
        // An account that does not exist yet is made, then its three settings are overwritten. The
        // user record name in f is not used: the stored one stays.
        if (!accountLocked(f.name, true)) return false;
        Stmt s(*this, "UPDATE accounts SET status=?, d2d=?, credentials=? WHERE name=?");
        s.bind(f.status)
            .bind(int64_t{f.deviceToDeviceEncryption})
            .bind(int64_t{f.validCredentials})
            .bind(f.name);
        if (!s.run() || !txn.commit()) return false;
    }
    // Stamped after the commit, so that whoever reacts to the stamp file finds the new settings in
    // the database.
    stampAccounts();
    return true;
}

std::vector<AccountFacts> Server::accounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AccountFacts> out;
    Stmt s(*this, "SELECT name, user_record, status, d2d, credentials FROM accounts ORDER BY name");
    while (s.step()) out.push_back(AccountFacts{s.s(0), s.s(1), s.i(2), s.i(3) != 0, s.i(4) != 0});
    return out;
}

void Server::stampAccounts() {
    FKData stamp = randomBytes(8);
    FKWriteFileAtomically(accountStampPath(), stamp, 0600);
}

bool Server::loseIdentity(const std::string& account) {
    // Zone keys wrapped under the old account key can no longer be opened, so zoneKey answers
    // CRErrorMissingDugrelIdentity for them. The stamp is written even if the replacement failed.
    bool ok = keys_.replaceAccountKey(account);
    stampAccounts();
    return ok;
}

FKErrorPtr Server::me(const Caller& caller, bool required, AccountFacts* out) {
    // When no account is required, a missing or unavailable account is no error: the result is
    // null and out is left as it was. Callers then go on with empty account facts, which resolve
    // checks for before it compares user record names.
    if (caller.account.empty()) {
        return required ? err(CRErrorNotAuthenticated, "No account is signed in") : nullptr;
    }
    if (cache_.active && cache_.self && cache_.account == caller.account) {
        *out = *cache_.self;
        return nullptr;
    }
    auto f = accountLocked(caller.account, false);
    // First use of an account named by a device makes it.
    if (!f) f = accountLocked(caller.account, true);
    if (!f) return err(CRErrorInternalError, "Cannot read the account");
    if (f->status != CRAccountStatusAvailable || !f->validCredentials)
        return required ? err(CRErrorNotAuthenticated, "The account is not available") : nullptr;
    *out = *f;
    if (cache_.active) {
        cache_.account = caller.account;
        cache_.self = *f;
    }
    return nullptr;
}

// ---- zones ---------------------------------------------------------------------------------

FKErrorPtr Server::resolve(const Caller& caller, int64_t scope, const CRRecordZoneID& zone,
                           bool write, bool mustExist, ZoneRef* out) {
    // Maps the caller's view of a zone to its stored owner and checks access. The scope decides
    // the owner: private is the caller, shared is the account behind the owner name, public is the
    // empty owner. out is set on success alone.
    if (!validName(zone.zoneName()) || zone.ownerName().size() > kMaxNameBytes)
        return err(CRErrorInvalidArguments, "Invalid zone name");
    // Within one call a zone found once stays as it was: only leaving a share changes access,
    // and that forgets what was found (deleteOne).
    std::string cacheKey;
    if (cache_.active) {
        // write is part of the key: a zone found for reading has not passed the read-only check,
        // so it must not answer a later write. Scope is too, since the same ID can mean another
        // database.
        cacheKey = std::to_string(scope) + (write ? "|w|" : "|r|") + zone.ownerName() + "|" +
                   zone.zoneName();
        auto it = cache_.zoneRefs.find(cacheKey);
        if (it != cache_.zoneRefs.end()) {
            *out = *it->second;
            return nullptr;
        }
    }
    AccountFacts self;
    // Reading the public database is the one case that works without an account.
    bool needAccount = scope != CRDatabaseScopePublic || write;
    if (FKErrorPtr e = me(caller, needAccount, &self)) return e;
    ZoneRef ref;
    ref.zone = zone.zoneName();
    // The caller's own zones go by two owner names, the default name and its own user record name.
    // The empty check keeps a caller without an account from matching a zone ID with an empty
    // owner name.
    bool mine = zone.ownerName() == CRCurrentUserDefaultName ||
                (!self.userRecordName.empty() && zone.ownerName() == self.userRecordName);
    if (scope == CRDatabaseScopePrivate) {
        if (!mine) return err(CRErrorZoneNotFound, "Zone not found");
        ref.owner = self.name;
        ref.ownerUserRecord = self.userRecordName;
        ref.asZone = CRRecordZoneID(zone.zoneName(), CRCurrentUserDefaultName);
    } else if (scope == CRDatabaseScopeShared) {
        if (mine) return err(CRErrorZoneNotFound, "Zone not found");
        auto owner = accountByUserRecordLocked(zone.ownerName());
        if (!owner) return err(CRErrorZoneNotFound, "Zone not found");
        Stmt p(*this,
               "SELECT permission, acceptance FROM participants WHERE container=? AND env=? AND "
               "owner=? AND zone=? AND user=?");
        p.bind(caller).bind(owner->name).bind(zone.zoneName()).bind(self.userRecordName);
        // An unknown owner, a caller who is not listed and an invitation that is not accepted get
        // the same answer, so the reply does not tell whether the zone exists.
        if (!p.step() || p.i(1) != CRShareParticipantAcceptanceStatusAccepted)
            return err(CRErrorZoneNotFound, "Zone not found");
        ref.owner = owner->name;
        ref.ownerUserRecord = owner->userRecordName;
        ref.isOwner = false;
        ref.permission = p.i(0);
        ref.asZone = CRRecordZoneID(zone.zoneName(), owner->userRecordName);
        if (write && ref.permission != CRShareParticipantPermissionReadWrite)
            return err(CRErrorPermissionFailure, "The share allows this account to read only");
    } else if (scope == CRDatabaseScopePublic) {
        if (zone.ownerName() != CRCurrentUserDefaultName)
            return err(CRErrorZoneNotFound, "Zone not found");
        ref.owner = "";
        ref.asZone = CRRecordZoneID(zone.zoneName(), CRCurrentUserDefaultName);
    } else {
        return err(CRErrorInvalidArguments, "Unknown database scope");
    }
    Stmt z(*this,
           "SELECT created_seq FROM zones WHERE container=? AND env=? AND owner=? AND name=?");
    z.bind(caller).bind(ref.owner).bind(ref.zone);
    if (z.step()) {
        ref.exists = true;
        ref.createdSeq = z.i(0);
    }
    // The default zone counts as present in the private and public databases before it has a row.
    // It then comes back with exists false, and the first save makes the row through
    // ensureZoneRow.
    bool implicit = ref.zone == CRRecordZoneDefaultName && scope != CRDatabaseScopeShared;
    if (mustExist && !ref.exists && !implicit) return err(CRErrorZoneNotFound, "Zone not found");
    // A zone without a row is not remembered, because a later item of the same call may create it
    // and would then need exists and createdSeq.
    if (cache_.active && ref.exists) cache_.zoneRefs[cacheKey] = std::make_shared<ZoneRef>(ref);
    *out = ref;
    return nullptr;
}

// Callers take seq first and pass it in, since a new zone's creation is a change of its own. The
// old zone tombstone goes away with the new row, so databaseChanges does not list one name as
// changed and deleted together.
bool Server::ensureZoneRow(const Caller& caller, const ZoneRef& ref, int64_t seq) {
    if (ref.exists) return true;
    Stmt ins(*this,
             "INSERT OR IGNORE INTO zones(container, env, owner, name, created, created_seq, seq, "
             "wkey) VALUES(?, ?, ?, ?, ?, ?, ?, NULL)");
    ins.bind(caller)
        .bind(ref.owner)
        .bind(ref.zone)
        .bind(FKDate::date().timeIntervalSinceReferenceDate())
        .bind(seq)
        .bind(seq);
    if (!ins.run()) return false;
    Stmt del(*this,
             "DELETE FROM zone_tombstones WHERE container=? AND env=? AND owner=? AND name=?");
    del.bind(caller).bind(ref.owner).bind(ref.zone).run();
    return true;
}

// Finds the zone's key, which the zone row holds sealed under the owner's account key. Callers
// have to tell three outcomes apart: a key; nothing with an error, when the key cannot be read,
// made or stored; and nothing without an error, when create is false and the zone has no key. It
// tries the call's cache first, then the stored blob against the keys unwrapped earlier, and opens
// the blob last.
std::optional<Key> Server::zoneKey(const Caller& caller, const ZoneRef& ref, bool create,
                                   FKErrorPtr* error) {
    if (ref.owner.empty()) {
        FKSetError(error, err(CRErrorInvalidArguments,
                              "Encrypted values are not kept in the public database"));
        return std::nullopt;
    }
    // Serves as additional data of the seal and as the cache key. A wrapped key copied to the row
    // of another zone, owner, environment or container does not open, and a change to this string
    // would lock out the keys already stored.
    std::string aad = "zonekey|" + caller.container + "|" + std::to_string(caller.environment) +
                      "|" + ref.owner + "|" + ref.zone;
    if (cache_.active) {
        auto it = cache_.keys.find(aad);
        if (it != cache_.keys.end()) return it->second;
    }
    FKData wrapped;
    if (auto known = cache_.wrappedKeys.find(aad);
        cache_.active && known != cache_.wrappedKeys.end()) {
        wrapped = known->second;
    } else {
        Stmt s(*this, "SELECT wkey FROM zones WHERE container=? AND env=? AND owner=? AND name=?");
        s.bind(caller).bind(ref.owner).bind(ref.zone);
        if (s.step()) wrapped = s.b(0);
        if (cache_.active && !wrapped.empty()) cache_.wrappedKeys[aad] = wrapped;
    }
    // An account key is made only when there is no wrapped key. With one present, a new account
    // key could not open it and would hide that the identity is lost.
    auto accountKey = keys_.accountKey(ref.owner, wrapped.empty() && create);
    if (!wrapped.empty()) {
        // Unwrapped before with the same account key: the same zone key.
        auto known = unwrapped_.find(aad);
        // Both the blob and the account key have to match, so a replaced key file or a newly
        // wrapped zone key is noticed even though the server keeps unwrapped keys between calls.
        if (accountKey && known != unwrapped_.end() && known->second.wrapped == wrapped &&
            known->second.accountKey == *accountKey) {
            if (cache_.active) cache_.keys[aad] = known->second.key;
            return known->second.key;
        }
        std::optional<FKData> k =
            accountKey ? cirrak::open(*accountKey, aad, wrapped) : std::nullopt;
        if (!k || k->size() != 32) {
            FKSetError(error, err(CRErrorMissingDugrelIdentity,
                                  "The zone's key cannot be read with the account's identity"));
            return std::nullopt;
        }
        Key out{};
        std::memcpy(out.data(), k->data(), 32);
        if (cache_.active) cache_.keys[aad] = out;
        unwrapped_[aad] = UnwrappedKey{std::move(wrapped), *accountKey, out};
        return out;
    }
    if (!create) return std::nullopt;
    if (!accountKey) {
        FKSetError(error, err(CRErrorMissingDugrelIdentity, "The account has no identity"));
        return std::nullopt;
    }
    Key fresh = randomKey();
    FKData plain(fresh.begin(), fresh.end());
    FKData sealed = seal(*accountKey, aad, plain);
    // The row must exist, because UPDATE stores nothing without one and still succeeds;
    // modifyZones and saveOne call ensureZoneRow first.
    Stmt u(*this, "UPDATE zones SET wkey=? WHERE container=? AND env=? AND owner=? AND name=?");
    u.inPlace(sealed).bind(caller).bind(ref.owner).bind(ref.zone);
    if (!u.run()) {
        FKSetError(error, err(CRErrorInternalError, "Cannot store the zone's key"));
        return std::nullopt;
    }
    if (cache_.active) {
        cache_.keys[aad] = fresh;
        cache_.wrappedKeys[aad] = std::move(sealed);
    }
    return fresh;
}

void Server::touchZone(const ZoneRef& ref, Touched& touched) {
    touched.zones.insert({ref.owner, ref.zone});
}

// Runs without a cached call, so nextSeq writes the sequence inside this transaction and no
// flushCall is needed. A zone of that name that exists already keeps its creation position, and
// the call succeeds. The zone gets no key, as the public database holds no encrypted values.
bool Server::createPublicZone(const std::string& container, int64_t environment,
                              const std::string& zoneName) {
    if (!validName(zoneName)) return false;
    Caller c{container, environment, "", "", ""};
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, true);
    ZoneRef ref;
    ref.owner = "";
    ref.zone = zoneName;
    int64_t seq = nextSeq();
    if (!ensureZoneRow(c, ref, seq)) return false;
    return txn.commit();
}

// With ids, each one is resolved on its own and a bad one becomes an item error while the others
// go on. Without ids, the zones of the scope are listed. Outside the public database, a zone found
// with a row has its key tried, and one that cannot be opened becomes an item error, so a lost
// identity shows before a record is read.
FKErrorPtr Server::fetchZones(const Caller& caller, int64_t scope,
                              const std::vector<CRRecordZoneID>* ids,
                              std::map<CRRecordZoneID, CRRecordZonePtr>* out, ItemErrors* items) {
    std::lock_guard<std::mutex> lock(mutex_);
    CacheScope cacheScope(*this);
    Txn txn(*this, false);
    if (ids) {
        for (const auto& id : *ids) {
            ZoneRef ref;
            if (FKErrorPtr e = resolve(caller, scope, id, false, true, &ref)) {
                items->push_back({id, e});
                continue;
            }
            if (scope != CRDatabaseScopePublic && ref.exists) {
                FKErrorPtr keyError;
                if (!zoneKey(caller, ref, false, &keyError) && keyError) {
                    items->push_back({id, keyError});
                    continue;
                }
            }
            (*out)[id] = CRRecordZone::initWithZoneID(id);
        }
        return nullptr;
    }
    AccountFacts self;
    if (FKErrorPtr e = me(caller, scope != CRDatabaseScopePublic, &self)) return e;
    std::vector<ZoneRef> refs;
    if (scope == CRDatabaseScopeShared) {
        Stmt s(*this,
               "SELECT p.owner, p.zone, a.user_record FROM participants p JOIN accounts a ON "
               "a.name = p.owner JOIN zones z ON z.container = p.container AND z.env = p.env AND "
               "z.owner = p.owner AND z.name = p.zone WHERE p.container=? AND p.env=? AND "
               "p.user=? AND p.acceptance=2 AND p.owner<>? ORDER BY p.owner, p.zone");
        // The account's own shared zones stay in its private database.
        s.bind(caller).bind(self.userRecordName).bind(self.name);
        while (s.step()) {
            ZoneRef r;
            r.owner = s.s(0);
            r.zone = s.s(1);
            r.asZone = CRRecordZoneID(r.zone, s.s(2));
            r.exists = true;
            refs.push_back(r);
        }
    } else {
        std::string owner = scope == CRDatabaseScopePrivate ? self.name : "";
        // Listed first and without asking the database, since the default zone is there even
        // before its row; the query leaves its name out so that it does not appear twice.
        ZoneRef def;
        def.owner = owner;
        def.zone = CRRecordZoneDefaultName;
        def.asZone = CRRecordZoneID(CRRecordZoneDefaultName, CRCurrentUserDefaultName);
        refs.push_back(def);
        Stmt s(*this,
               "SELECT name FROM zones WHERE container=? AND env=? AND owner=? AND name<>? "
               "ORDER BY created_seq");
        s.bind(caller).bind(owner).bind(CRRecordZoneDefaultName);
        while (s.step()) {
            ZoneRef r;
            r.owner = owner;
            r.zone = s.s(0);
            r.asZone = CRRecordZoneID(r.zone, CRCurrentUserDefaultName);
            r.exists = true;
            refs.push_back(r);
        }
    }
    for (const auto& r : refs) {
        if (scope != CRDatabaseScopePublic && r.exists) {
            FKErrorPtr keyError;
            if (!zoneKey(caller, r, false, &keyError) && keyError) {
                items->push_back({r.asZone, keyError});
                continue;
            }
        }
        (*out)[r.asZone] = CRRecordZone::initWithZoneID(r.asZone);
    }
    return nullptr;
}

// Removes the share of a zone with its participants, whether the whole zone goes away or just its
// share. Accepted participants other than the owner get a shared tombstone, from which their
// databaseChanges learns that the zone is gone; the others have no access to lose and get none.
void Server::dropParticipantsLocked(const Caller& caller, const ZoneRef& ref, int64_t seq,
                                    Touched& touched) {
    Stmt s(*this,
           "SELECT user FROM participants WHERE container=? AND env=? AND owner=? AND zone=? AND "
           "acceptance=2 AND role<>1");
    s.bind(caller).bind(ref.owner).bind(ref.zone);
    std::vector<std::string> users;
    while (s.step()) users.push_back(s.s(0));
    for (auto& u : users) {
        Stmt t(*this,
               "INSERT OR REPLACE INTO shared_tombstones(container, env, user, owner, zone, seq) "
               "VALUES(?, ?, ?, ?, ?, ?)");
        t.bind(caller).bind(u).bind(ref.owner).bind(ref.zone).bind(seq).run();
        touched.sharedUsers.insert(u);
    }
    Stmt d(*this, "DELETE FROM participants WHERE container=? AND env=? AND owner=? AND zone=?");
    d.bind(caller).bind(ref.owner).bind(ref.zone).run();
    Stmt d2(*this, "DELETE FROM shares WHERE container=? AND env=? AND owner=? AND zone=?");
    d2.bind(caller).bind(ref.owner).bind(ref.zone).run();
}

// Saves come first, then deletions, in one write transaction. Item errors do not stop the others:
// what succeeded is committed, and the return value is kept for failures of the whole call.
FKErrorPtr Server::modifyZones(const Caller& caller, int64_t scope,
                               const std::vector<CRRecordZoneID>& save,
                               const std::vector<CRRecordZoneID>& del,
                               std::vector<CRRecordZoneID>* saved,
                               std::vector<CRRecordZoneID>* deleted, ItemErrors* items) {
    Touched touched{{}, {}, caller.container, caller.environment, std::nullopt};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CacheScope cacheScope(*this);
        Txn txn(*this, true);
        if (!txn.open) return err(CRErrorServiceUnavailable, "The cloud file is busy");
        for (const auto& id : save) {
            ZoneRef ref;
            FKErrorPtr e = scope == CRDatabaseScopePrivate
                               ? resolve(caller, scope, id, true, false, &ref)
                               : err(CRErrorInvalidArguments,
                                     "Zones can only be made in the private database");
            // Saving a zone that exists changes nothing and takes no position, yet it is reported
            // as saved.
            if (!e && !ref.exists) {
                int64_t seq = nextSeq();
                if (!ensureZoneRow(caller, ref, seq)) {
                    e = err(CRErrorInternalError, "Cannot store the zone");
                } else {
                    ref.exists = true;
                    FKErrorPtr keyError;
                    if (!zoneKey(caller, ref, true, &keyError)) e = keyError;
                    touched.zones.insert({ref.owner, ref.zone});
                }
            }
            if (e)
                items->push_back({id, e});
            else
                saved->push_back(ref.asZone);
        }
        for (const auto& id : del) {
            ZoneRef ref;
            FKErrorPtr e = scope == CRDatabaseScopePrivate
                               ? resolve(caller, scope, id, true, true, &ref)
                               : err(CRErrorInvalidArguments,
                                     "Zones can only be deleted in the private database");
            if (!e && id.zoneName() == CRRecordZoneDefaultName)
                e = err(CRErrorInvalidArguments, "The default zone cannot be deleted");
            if (e) {
                items->push_back({id, e});
                continue;
            }
            int64_t seq = nextSeq();
            cache_.zoneRefs.clear();
            dropParticipantsLocked(caller, ref, seq, touched);
            // Record tombstones go as well: the zone tombstone written below stands for the whole
            // zone, and a token from before the deletion does not fit a new zone of that name.
            const char* drops[] = {
                "DELETE FROM records WHERE container=? AND env=? AND owner=? AND zone=?",
                "DELETE FROM tombstones WHERE container=? AND env=? AND owner=? AND zone=?",
                "DELETE FROM zones WHERE container=? AND env=? AND owner=? AND name=?"};
            for (const char* sql : drops) {
                Stmt d(*this, sql);
                d.bind(caller).bind(ref.owner).bind(ref.zone).run();
            }
            Stmt t(*this,
                   "INSERT OR REPLACE INTO zone_tombstones(container, env, owner, name, seq) "
                   "VALUES(?, ?, ?, ?, ?)");
            t.bind(caller).bind(ref.owner).bind(ref.zone).bind(seq).run();
            touched.zones.insert({ref.owner, ref.zone});
            deleted->push_back(ref.asZone);
        }
        if (!touched.zones.empty() || !touched.sharedUsers.empty())
            touched.subscribers = anySubscriptions(touched);
        if (!flushCall() || !txn.commit())
            return err(CRErrorServiceUnavailable, "The cloud file is busy");
    }
    // Called outside the block because notifySubscribers takes mutex_ itself, and one thread
    // cannot lock a std::mutex twice.
    notifySubscribers(touched);
    return nullptr;
}

// ---- records -------------------------------------------------------------------------------

CRRecordPtr Server::loadRecord(const Caller& caller, const ZoneRef& ref, const std::string& name,
                               const CRRecordZoneID& asZone, FKErrorPtr* error) {
    // Null without an error means that there is no such record; null with an error means that the
    // row is there but its encrypted values cannot be opened. Callers tell the two apart by error.
    Stmt s(*this,
           "SELECT type, tag, created, modified, creator, plain, enc FROM records WHERE "
           "container=? AND env=? AND owner=? AND zone=? AND name=?");
    s.bind(caller).inPlace(ref.owner).inPlace(ref.zone).inPlace(name);
    if (!s.step()) return nullptr;
    return recordFromRow(caller, ref, name, asZone, s, 0, error);
}

// Columns from `col` on: type, tag, created, modified, creator, plain, enc.
CRRecordPtr Server::recordFromRow(const Caller& caller, const ZoneRef& ref, const std::string& name,
                                  const CRRecordZoneID& asZone, const Stmt& s, int col,
                                  FKErrorPtr* error) {
    std::string type = s.s(col);
    CRRecordID id(name, asZone);
    CRRecordPtr record;
    // The share's row has no fields. Its content is put together from shares and participants,
    // while the row gives the change tag and the dates. If the zone has no row in shares, an empty
    // share is used.
    if (type == CRRecordTypeShare && name == CRRecordNameZoneWideShare) {
        record = loadShare(caller, ref, asZone, false);
        if (!record) record = std::make_shared<CRShare>(asZone);
    } else {
        record = std::make_shared<CRRecord>(type, id);
    }
    RecordAccess::setSystemFields(*record, FKDate(s.d(col + 2)), FKDate(s.d(col + 3)), s.s(col + 1),
                                  s.s(col + 4));
    // The fields stay archived until the caller reads them; encrypted values are opened now, so
    // that a record whose zone key is lost or whose seal fails is an error of its own.
    FKData plain = s.b(col + 5), enc = s.b(col + 6);
    RecordAccess::setFieldArchive(*record, std::move(plain));
    if (!enc.empty()) {
        FKErrorPtr keyError;
        auto key = zoneKey(caller, ref, false, &keyError);
        // Has to match the string in saveOne character by character, or stored values no longer
        // open. The record name in it ties the values to one record, so a blob moved to another
        // row is refused.
        std::string aad = "record|" + caller.container + "|" + std::to_string(caller.environment) +
                          "|" + ref.owner + "|" + ref.zone + "|" + name;
        std::optional<FKData> clear = key ? cirrak::open(*key, aad, enc) : std::nullopt;
        if (!clear) {
            FKSetError(error, keyError ? keyError
                                       : err(CRErrorMissingDugrelIdentity,
                                             "The record's encrypted values cannot be read"));
            return nullptr;
        }
        RecordAccess::setEncryptedArchive(*record, std::move(*clear));
    }
    // Last, so that the record starts with no changed keys; a ChangedKeys save later writes just
    // what the caller has changed since.
    RecordAccess::clearChanges(*record);
    return record;
}

CRSharePtr Server::loadShare(const Caller& caller, const ZoneRef& ref, const CRRecordZoneID& asZone,
                             bool withTokens) {
    (void)withTokens;
    Stmt s(*this, "SELECT url FROM shares WHERE container=? AND env=? AND owner=? AND zone=?");
    s.bind(caller).bind(ref.owner).bind(ref.zone);
    if (!s.step()) return nullptr;
    auto share = std::make_shared<CRShare>(asZone);
    RecordAccess::setURL(*share, s.s(0));
    Stmt p(*this,
           "SELECT user, role, permission, acceptance, token_status FROM participants WHERE "
           "container=? AND env=? AND owner=? AND zone=? ORDER BY role, user");
    p.bind(caller).bind(ref.owner).bind(ref.zone);
    while (p.step()) {
        auto part = CRShareParticipant::participantWithUserRecordName(p.s(0));
        part->setRole(p.i(1));
        part->setPermission(p.i(2));
        CRShareParticipantAccess::set(*part, p.s(0), p.i(3), p.i(4), "");
        RecordAccess::participants(*share).push_back(part);
    }
    return share;
}

// Looks up each ID by itself and keeps going after a failure, so out and items together account
// for the whole list and the call's own result is null.
FKErrorPtr Server::fetchRecords(const Caller& caller, int64_t scope,
                                const std::vector<CRRecordID>& ids,
                                std::map<CRRecordID, CRRecordPtr>* out, ItemErrors* items) {
    std::lock_guard<std::mutex> lock(mutex_);
    CacheScope cacheScope(*this);
    Txn txn(*this, false);
    for (const auto& id : ids) {
        ZoneRef ref;
        if (FKErrorPtr e = resolve(caller, scope, id.zoneID(), false, true, &ref)) {
            items->push_back({id, e});
            continue;
        }
        FKErrorPtr e;
        CRRecordPtr r = loadRecord(caller, ref, id.recordName(), id.zoneID(), &e);
        if (!r) {
            items->push_back({id, e ? e : err(CRErrorUnknownItem, "Record not found")});
            continue;
        }
        RecordAccess::setRecordID(*r, id);
        (*out)[id] = r;
    }
    return nullptr;
}

// Stores a share as rows, not as an archive: the link in shares, one row per participant, and a
// record row for its tag and position. Participants are matched by user record name: new ones are
// invited, known ones updated, those no longer listed removed. The record is loaded again at the
// end, so the caller gets the stored state and not its own object.
FKErrorPtr Server::saveShare(const Caller& caller, const ZoneRef& ref, const CRShare& share,
                             CRRecordPtr* saved, Touched& touched) {
    if (!ref.isOwner)
        return err(CRErrorPermissionFailure, "Only the owner of a zone can change its share");
    if (ref.owner.empty())
        return err(CRErrorInvalidArguments, "The public database holds no shares");
    int64_t seq = nextSeq();
    if (!ensureZoneRow(caller, ref, seq)) return err(CRErrorInternalError, "Cannot store the zone");
    std::string url;
    {
        Stmt s(*this, "SELECT url FROM shares WHERE container=? AND env=? AND owner=? AND zone=?");
        s.bind(caller).bind(ref.owner).bind(ref.zone);
        if (s.step()) url = s.s(0);
    }
    if (url.empty()) {
        // The random part has 32 hex digits. It is made when the zone is first shared and kept on
        // later saves, so links already handed out go on working until the share is deleted.
        url = "https://share.cirrak.invalid/" + hex(randomBytes(16));
        Stmt ins(*this,
                 "INSERT INTO shares(container, env, owner, zone, url) VALUES(?, ?, ?, ?, ?)");
        ins.bind(caller).bind(ref.owner).bind(ref.zone).bind(url).run();
    }
    // The owner is always a participant with full rights.
    {
        Stmt o(*this,
               "INSERT OR IGNORE INTO participants(container, env, owner, zone, user, role, "
               "permission, acceptance, token_hash, token_status, seq) VALUES(?, ?, ?, ?, ?, 1, 3, "
               "2, '', 1, ?)");
        o.bind(caller).bind(ref.owner).bind(ref.zone).bind(ref.ownerUserRecord).bind(seq).run();
    }
    std::map<std::string, std::string> issued;  // user -> clear token
    std::set<std::string> listed{ref.ownerUserRecord};
    for (const auto& p : share.participants()) {
        // An entry for the owner in the caller's list is passed over, so a save cannot lower the
        // owner's rights or put someone else in that role.
        if (!p || p->role() == CRShareParticipantRoleOwner ||
            p->userRecordName() == ref.ownerUserRecord)
            continue;
        if (!accountByUserRecordLocked(p->userRecordName()))
            return err(CRErrorInvalidArguments, "A participant names no known account");
        int64_t permission = p->permission();
        if (permission < CRShareParticipantPermissionNone ||
            permission > CRShareParticipantPermissionReadWrite)
            permission = CRShareParticipantPermissionReadOnly;
        listed.insert(p->userRecordName());
        Stmt cur(*this,
                 "SELECT token_status, permission FROM participants WHERE container=? AND env=? "
                 "AND owner=? AND zone=? AND user=?");
        cur.bind(caller).bind(ref.owner).bind(ref.zone).bind(p->userRecordName());
        bool known = cur.step();
        int64_t status = known ? cur.i(0) : 0;
        // A token is issued for a new participant, on request, and after a revocation. Otherwise
        // the stored digest stays and the token already handed out goes on working.
        bool newToken = !known || p->wantsNewInvitationToken() ||
                        status == CRShareParticipantInvitationTokenStatusRevoked;
        // 24 random bytes as 48 hex digits. The database gets the digest alone, so the clear token
        // exists in issued and in the share returned from this call, and cannot be looked up
        // later.
        std::string token = newToken ? hex(randomBytes(24)) : std::string();
        if (!known) {
            Stmt ins(
                *this,
                "INSERT INTO participants(container, env, owner, zone, user, role, permission, "
                "acceptance, token_hash, token_status, seq) VALUES(?, ?, ?, ?, ?, 3, ?, 1, ?, "
                "1, ?)");
            ins.bind(caller)
                .bind(ref.owner)
                .bind(ref.zone)
                .bind(p->userRecordName())
                .bind(permission)
                .bind(sha256Hex(token))
                .bind(seq)
                .run();
        } else {
            Stmt up(*this,
                    "UPDATE participants SET permission=?, seq=? WHERE container=? AND env=? AND "
                    "owner=? AND zone=? AND user=?");
            up.bind(permission)
                .bind(seq)
                .bind(caller)
                .bind(ref.owner)
                .bind(ref.zone)
                .bind(p->userRecordName())
                .run();
            if (newToken) {
                // A new token; an acceptance already given stays, a removed participant may join
                // again.
                Stmt t(*this,
                       "UPDATE participants SET token_hash=?, token_status=1, acceptance=CASE WHEN "
                       "acceptance=2 THEN 2 ELSE 1 END WHERE container=? AND env=? AND owner=? AND "
                       "zone=? AND user=?");
                t.bind(sha256Hex(token))
                    .bind(caller)
                    .bind(ref.owner)
                    .bind(ref.zone)
                    .bind(p->userRecordName())
                    .run();
            }
        }
        if (newToken) issued[p->userRecordName()] = token;
        touched.sharedUsers.insert(p->userRecordName());
    }
    // Participants left out of the share lose access.
    {
        Stmt s(*this,
               "SELECT user, acceptance FROM participants WHERE container=? AND env=? AND owner=? "
               "AND zone=?");
        s.bind(caller).bind(ref.owner).bind(ref.zone);
        std::vector<std::pair<std::string, int64_t>> all;
        while (s.step()) all.push_back({s.s(0), s.i(1)});
        for (auto& [user, acceptance] : all) {
            if (listed.count(user)) continue;
            if (acceptance == CRShareParticipantAcceptanceStatusAccepted) {
                Stmt t(*this,
                       "INSERT OR REPLACE INTO shared_tombstones(container, env, user, owner, "
                       "zone, seq) VALUES(?, ?, ?, ?, ?, ?)");
                t.bind(caller).bind(user).bind(ref.owner).bind(ref.zone).bind(seq).run();
                touched.sharedUsers.insert(user);
            }
            Stmt d(*this,
                   "DELETE FROM participants WHERE container=? AND env=? AND owner=? AND zone=? "
                   "AND user=?");
            d.bind(caller).bind(ref.owner).bind(ref.zone).bind(user).run();
        }
    }
    // The share's own record row carries its change tag and sequence.
    double now = FKDate::date().timeIntervalSinceReferenceDate();
    // On a second save the row keeps its created date and creator, because the update part leaves
    // those columns out. Position 31 gives the tag 1f and becomes the row's key.
    Stmt w(*this,
           "INSERT INTO records(container, env, owner, zone, name, type, tag, created, modified, "
           "creator, plain, enc, seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?) ON "
           "CONFLICT(container, env, owner, zone, name) DO UPDATE SET tag=excluded.tag, "
           "modified=excluded.modified, seq=excluded.seq, type=excluded.type");
    w.bind(caller)
        .bind(ref.owner)
        .bind(ref.zone)
        .bind(CRRecordNameZoneWideShare)
        .bind(CRRecordTypeShare)
        .bind(changeTag(seq))
        .bind(now)
        .bind(now)
        .bind(ref.ownerUserRecord)
        .bind(seq)
        .run();
    Stmt dt(*this,
            "DELETE FROM tombstones WHERE container=? AND env=? AND owner=? AND zone=? AND name=?");
    dt.bind(caller).bind(ref.owner).bind(ref.zone).bind(CRRecordNameZoneWideShare).run();
    touchZone(ref, touched);
    FKErrorPtr e;
    CRRecordPtr out =
        loadRecord(caller, ref, CRRecordNameZoneWideShare, share.recordID().zoneID(), &e);
    if (auto s = std::dynamic_pointer_cast<CRShare>(out)) {
        // loadRecord returned the participants without tokens. The ones issued just now are filled
        // in here, matched by user record name, and this is the one moment the caller can read
        // them.
        for (auto& p : RecordAccess::participants(*s)) {
            auto it = issued.find(p->userRecordName());
            if (it != issued.end())
                CRShareParticipantAccess::set(*p, p->userRecordName(), p->acceptanceStatus(),
                                              p->invitationTokenStatus(), it->second);
        }
    }
    *saved = out;
    return out ? nullptr : e;
}

// A save runs in fixed steps: check names and access, compare with the server's copy where the
// policy asks for it, take a position, seal, write the row. A share goes its own way through
// saveShare. The record passed in is not changed; saved gets a new object with the new tag and
// dates, which the caller needs for its next tagged save.
FKErrorPtr Server::saveOne(const Caller& caller, int64_t scope, const ModifyRequest& request,
                           const CRRecordPtr& record, CRRecordPtr* saved, Touched& touched) {
    if (!record || !validName(record->recordID().recordName()) || !validName(record->recordType()))
        return err(CRErrorInvalidArguments, "Invalid record name or type");
    ZoneRef ref;
    if (FKErrorPtr e = resolve(caller, scope, record->recordID().zoneID(), true, true, &ref))
        return e;
    const std::string& name = record->recordID().recordName();
    if (name == CRRecordNameZoneWideShare) {
        auto share = std::dynamic_pointer_cast<const CRShare>(record);
        if (!share) return err(CRErrorInvalidArguments, "The zone-wide share must be a share");
        return saveShare(caller, ref, *share, saved, touched);
    }
    const FKDictionary* fields = &RecordAccess::fieldValues(*record);
    const FKDictionary* encrypted = &record->encryptedValues().values();
    if (!fieldsArePlist(*encrypted) || !fieldsArePlist(*fields))
        return err(CRErrorInvalidArguments, "A field holds a value that cannot be stored");
    // The error carries the server's record, so the caller can merge and try again. If that record
    // cannot be read, the conflict is still reported, just without it.
    auto conflict = [&]() -> FKErrorPtr {
        FKErrorPtr e;
        CRRecordPtr server = loadRecord(caller, ref, name, record->recordID().zoneID(), &e);
        FKDictionary info{{FKLocalizedDescriptionKey, FKValue("The server's record changed")}};
        if (server) info[CRRecordChangedErrorServerRecordKey] = FKValue(FKObjectPtr(server));
        return CRMakeError(CRErrorServerRecordChanged, {}, std::move(info));
    };
    bool tagged = !record->recordChangeTag().empty();
    // With no policy set, a tagged record counts as policy 0 and an untagged one as policy 2. A
    // policy that is set wins in both cases.
    int64_t policy =
        request.policy.value_or(tagged ? CRRecordSaveIfServerRecordUnchanged : CRRecordSaveAllKeys);
    // A tagged save and a save of changed keys look at the server's copy first; otherwise the
    // write itself finds it: an untagged save under policy 0 fails on the existing row, and a
    // save of all keys keeps the existing row's creation date and creator.
    bool insertOnly = policy == CRRecordSaveIfServerRecordUnchanged && !tagged;
    FKDictionary mergedPlain, mergedEnc;
    if ((tagged && policy == CRRecordSaveIfServerRecordUnchanged) ||
        policy == CRRecordSaveChangedKeys) {
        Stmt s(*this,
               "SELECT tag FROM records WHERE container=? AND env=? AND owner=? AND zone=? AND "
               "name=?");
        s.bind(caller).bind(ref.owner).bind(ref.zone).bind(name);
        bool exists = s.step();
        std::string serverTag = exists ? s.s(0) : std::string();
        if (policy == CRRecordSaveIfServerRecordUnchanged) {
            if (!exists) return err(CRErrorUnknownItem, "Record not found");
            // The tags have to be equal. A record read at position 26 has the tag 1a; once someone
            // saves it at 27, the server has 1b and this save conflicts.
            if (serverTag != record->recordChangeTag()) return conflict();
        } else if (policy == CRRecordSaveChangedKeys && exists) {
            FKErrorPtr e;
            CRRecordPtr server = loadRecord(caller, ref, name, record->recordID().zoneID(), &e);
            if (!server) return e ? e : err(CRErrorInternalError, "A stored record cannot be read");
            // Starts from the server's fields and applies just the changed keys, where a missing
            // value means a removal. With a=1, b=2 stored, and b removed and c=3 set by the
            // caller, a=1, c=3 is written; an a changed by someone else in the meantime is kept.
            mergedPlain = RecordAccess::fields(*server);
            mergedEnc = RecordAccess::encrypted(*server);
            for (const auto& k : record->changedKeys()) {
                FKValue v = record->objectForKey(k);
                if (v)
                    mergedPlain[k] = v;
                else
                    mergedPlain.erase(k);
            }
            for (const auto& k : record->encryptedValues().changedKeys()) {
                FKValue v = record->encryptedValues().objectForKey(k);
                if (v)
                    mergedEnc[k] = v;
                else
                    mergedEnc.erase(k);
            }
            fields = &mergedPlain;
            encrypted = &mergedEnc;
        }
    }
    int64_t seq = nextSeq();
    if (!ensureZoneRow(caller, ref, seq)) return err(CRErrorInternalError, "Cannot store the zone");
    ref.exists = true;
    FKData plainBlob = fields->empty() ? FKData{} : archive(*fields);
    FKData clearBlob, encBlob;
    if (!encrypted->empty()) {
        FKErrorPtr keyError;
        auto key = zoneKey(caller, ref, true, &keyError);
        if (!key) return keyError ? keyError : err(CRErrorInternalError, "No zone key");
        std::string aad = "record|" + caller.container + "|" + std::to_string(caller.environment) +
                          "|" + ref.owner + "|" + ref.zone + "|" + name;
        clearBlob = archive(*encrypted);
        encBlob = seal(*key, aad, clearBlob);
        if (encBlob.empty()) return err(CRErrorInternalError, "Cannot seal the encrypted values");
    }
    // Sizes are those stored, after archiving and sealing, and the seal alone adds 28 bytes. A
    // total of exactly 1048576 bytes still passes.
    if (plainBlob.size() + encBlob.size() > kMaxRecordBytes)
        return err(CRErrorInvalidArguments, "The record is too large");
    double now = FKDate::date().timeIntervalSinceReferenceDate();
    AccountFacts self;
    me(caller, true, &self);
    std::string tag = changeTag(seq);
    double created = now;
    std::string creator = self.userRecordName;
    // A new row first; a row of that name already stored fails the insert and is either the
    // conflict (policy 0, no tag) or updated in place, keeping its creation date and creator.
    bool inserted = false;
    {
        Stmt w(*this,
               "INSERT INTO records(container, env, owner, zone, name, type, tag, created, "
               "modified, creator, plain, enc, seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        w.bind(caller)
            .inPlace(ref.owner)
            .inPlace(ref.zone)
            .inPlace(name)
            .inPlace(record->recordType())
            .inPlace(tag)
            .bind(now)
            .bind(now)
            .inPlace(creator)
            .inPlace(plainBlob)
            .inPlace(encBlob)
            .bind(seq);
        inserted = w.run();
        // A constraint failure means that the name is taken; other failures, such as a full disk,
        // must not be mistaken for a conflict.
        if (!inserted && !w.constraintFailed())
            return err(CRErrorInternalError, "Cannot store the record");
    }
    if (!inserted) {
        if (insertOnly) return conflict();
        // seq is set too, so this update moves the row to the end of the change order. RETURNING
        // brings back the creation date and creator for the returned record, and a step without a
        // row counts as a failure.
        Stmt u(*this,
               "UPDATE records SET type=?, tag=?, modified=?, plain=?, enc=?, seq=? WHERE "
               "container=? AND env=? AND owner=? AND zone=? AND name=? RETURNING created, "
               "creator");
        u.bind(record->recordType())
            .bind(tag)
            .bind(now)
            .bind(plainBlob)
            .bind(encBlob)
            .bind(seq)
            .bind(caller)
            .bind(ref.owner)
            .bind(ref.zone)
            .bind(name);
        if (!u.step()) return err(CRErrorInternalError, "Cannot store the record");
        created = u.d(0);
        creator = u.s(1);
    }
    // True when this row holds the newest position, which lets flushCall leave the meta row alone.
    // A later nextSeq clears it.
    cache_.sequenceInRecords = seq == cache_.sequence;
    // A saved name must not keep a tombstone, or zoneChanges would list it as deleted too. A zone
    // without tombstones skips the statement.
    if (zoneHasTombstones(caller, ref)) {
        Stmt dt(*this,
                "DELETE FROM tombstones WHERE container=? AND env=? AND owner=? AND zone=? AND "
                "name=?");
        dt.bind(caller).bind(ref.owner).bind(ref.zone).bind(name).run();
    }
    touchZone(ref, touched);
    // The saved record reads its fields back from what was stored, when asked.
    auto out = std::make_shared<CRRecord>(record->recordType(), record->recordID());
    RecordAccess::setFieldArchive(*out, std::move(plainBlob));
    RecordAccess::setEncryptedArchive(*out, std::move(clearBlob));
    RecordAccess::setSystemFields(*out, FKDate(created), FKDate(now), std::move(tag),
                                  std::move(creator));
    *saved = out;
    return nullptr;
}

bool Server::zoneHasTombstones(const Caller& caller, const ZoneRef& ref) {
    // The answer is remembered for the call. deleteOne sets it to true; a save that removes the
    // last tombstone leaves it true, which costs a needless DELETE and nothing else.
    std::pair<std::string, std::string> key{ref.owner, ref.zone};
    if (cache_.active) {
        auto it = cache_.zoneTombstones.find(key);
        if (it != cache_.zoneTombstones.end()) return it->second;
    }
    Stmt s(*this,
           "SELECT 1 FROM tombstones WHERE container=? AND env=? AND owner=? AND zone=? LIMIT 1");
    bool any = s.bind(caller).bind(ref.owner).bind(ref.zone).step();
    if (cache_.active) cache_.zoneTombstones[key] = any;
    return any;
}

// A participant who deletes the zone-wide share leaves it, and the share stays for the others; the
// owner who deletes it ends it for everyone; another record is removed and leaves a tombstone. The
// position is taken before it is known whether the record exists, and an unused one is just a gap,
// since positions are compared by order alone.
FKErrorPtr Server::deleteOne(const Caller& caller, int64_t scope, const ModifyRequest& request,
                             const CRRecordID& id, Touched& touched) {
    ZoneRef ref;
    bool shareRecord = id.recordName() == CRRecordNameZoneWideShare;
    // A participant may leave a share even with read-only rights.
    if (FKErrorPtr e = resolve(caller, scope, id.zoneID(),
                               !shareRecord || scope != CRDatabaseScopeShared, true, &ref))
        return e;
    int64_t seq = nextSeq();
    if (shareRecord) cache_.zoneRefs.clear();
    if (shareRecord && !ref.isOwner) {
        AccountFacts self;
        me(caller, true, &self);
        // The row stays, with acceptance 3, so the owner still sees who was invited. With the mark
        // set, the token status becomes 3 too, and acceptShare then turns the old invitation down.
        Stmt u(*this,
               "UPDATE participants SET acceptance=3, seq=?, token_status=CASE WHEN ? THEN 3 ELSE "
               "token_status END WHERE container=? AND env=? AND owner=? AND zone=? AND user=?");
        u.bind(seq)
            .bind(int64_t{request.markNeedsNewToken})
            .bind(caller)
            .bind(ref.owner)
            .bind(ref.zone)
            .bind(self.userRecordName)
            .run();
        Stmt t(*this,
               "INSERT OR REPLACE INTO shared_tombstones(container, env, user, owner, zone, seq) "
               "VALUES(?, ?, ?, ?, ?, ?)");
        t.bind(caller).bind(self.userRecordName).bind(ref.owner).bind(ref.zone).bind(seq).run();
        touched.sharedUsers.insert(self.userRecordName);
        // The owner sees the share change.
        Stmt r(*this,
               "UPDATE records SET seq=?, tag=?, modified=? WHERE container=? AND env=? AND "
               "owner=? AND zone=? AND name=?");
        r.bind(seq)
            .bind(changeTag(seq))
            .bind(FKDate::date().timeIntervalSinceReferenceDate())
            .bind(caller)
            .bind(ref.owner)
            .bind(ref.zone)
            .bind(CRRecordNameZoneWideShare)
            .run();
        touchZone(ref, touched);
        return nullptr;
    }
    std::string type;
    {
        Stmt s(*this,
               "SELECT type FROM records WHERE container=? AND env=? AND owner=? AND zone=? AND "
               "name=?");
        s.bind(caller).bind(ref.owner).bind(ref.zone).bind(id.recordName());
        if (!s.step()) return nullptr;  // deleting what is not there succeeds
        type = s.s(0);
    }
    if (shareRecord) dropParticipantsLocked(caller, ref, seq, touched);
    Stmt d(*this,
           "DELETE FROM records WHERE container=? AND env=? AND owner=? AND zone=? AND name=?");
    d.bind(caller).bind(ref.owner).bind(ref.zone).bind(id.recordName()).run();
    Stmt t(*this,
           "INSERT OR REPLACE INTO tombstones(container, env, owner, zone, name, type, seq) "
           "VALUES(?, ?, ?, ?, ?, ?, ?)");
    t.bind(caller).bind(ref.owner).bind(ref.zone).bind(id.recordName()).bind(type).bind(seq).run();
    if (cache_.active) cache_.zoneTombstones[{ref.owner, ref.zone}] = true;
    touchZone(ref, touched);
    return nullptr;
}

// Saves run before deletions in one write transaction, and the outcome depends on atomic. Not
// atomic: what succeeded is committed and the failures become item errors. Atomic: one failure
// rolls everything back. Both return null, so callers must look at items; an error comes back only
// when the transaction cannot start or commit.
FKErrorPtr Server::modifyRecords(const Caller& caller, int64_t scope, const ModifyRequest& request,
                                 ModifyResult* result, ItemErrors* items) {
    Touched touched{{}, {}, caller.container, caller.environment, std::nullopt};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CacheScope cacheScope(*this);
        Txn txn(*this, true);
        if (!txn.open) return err(CRErrorServiceUnavailable, "The cloud file is busy");
        // Comes after BEGIN IMMEDIATE: with the write lock held, no other process can change the
        // file between the version check and the use of the carried data.
        resumeCarriedCall(caller);
        std::vector<std::pair<CRRecordPtr, FKErrorPtr>> per;
        std::vector<std::pair<CRRecordID, FKErrorPtr>> dels;
        bool failed = false;
        for (const auto& r : request.save) {
            CRRecordPtr saved;
            FKErrorPtr e = saveOne(caller, scope, request, r, &saved, touched);
            failed |= e != nullptr;
            // per gets one entry for each record to save, in order, so index i matches
            // request.save[i] further down.
            per.push_back(e ? std::make_pair(r, e) : std::make_pair(saved, FKErrorPtr()));
        }
        for (const auto& id : request.del) {
            FKErrorPtr e = deleteOne(caller, scope, request, id, touched);
            failed |= e != nullptr;
            dels.push_back({id, e});
        }
        // Of a saved A, a conflicting B and a deleted C, B keeps its own error, while A and C
        // answer CRErrorBatchRequestFailed and C is not put in deleted. The sets are emptied
        // because nothing changed that subscribers should hear of.
        if (failed && request.atomic) {
            txn.rollback();
            touched.zones.clear();
            touched.sharedUsers.clear();
            FKErrorPtr batch = err(CRErrorBatchRequestFailed, "Another item of the batch failed");
            for (auto& [r, e] : per) {
                if (!e) {
                    e = batch;
                }
            }
            for (size_t i = 0; i < per.size(); ++i) {
                CRRecordPtr original = request.save[i];
                result->perRecord.push_back({original, per[i].second});
                items->push_back(
                    {original ? CRItemID(original->recordID()) : CRItemID(CRRecordID()),
                     per[i].second});
            }
            for (auto& [id, e] : dels) items->push_back({id, e ? e : batch});
            return nullptr;
        }
        if (!touched.zones.empty() || !touched.sharedUsers.empty()) {
            // Kept in the cache and carried to the next call, so a run of saves asks once; a
            // subscription added meanwhile changes the data version and drops the carried answer.
            if (!cache_.subscribers) cache_.subscribers = anySubscriptions(touched);
            touched.subscribers = cache_.subscribers;
        }
        if (!flushCall() || !txn.commit())
            return err(CRErrorServiceUnavailable, "The cloud file is busy");
        // After the commit, so that the version noted is the one this call produced, and still
        // under mutex_.
        carryCall(caller);
        for (size_t i = 0; i < per.size(); ++i) {
            result->perRecord.push_back(per[i]);
            if (per[i].second && request.save[i])
                items->push_back({request.save[i]->recordID(), per[i].second});
        }
        for (auto& [id, e] : dels) {
            if (e)
                items->push_back({id, e});
            else
                result->deleted.push_back(id);
        }
    }
    notifySubscribers(touched);
    return nullptr;
}

// Takes over the cache of the previous modifyRecords call if the same caller comes again and the
// file has not changed since. The version covers commits by this connection as well as by others,
// so a change through another method drops the cache too.
void Server::resumeCarriedCall(const Caller& caller) {
    uint32_t version = 0;
    if (!carried_.valid || carried_.container != caller.container ||
        carried_.environment != caller.environment || carried_.account != caller.account ||
        !dataVersion(&version) || carried_.version != version) {
        carried_ = CarriedCall{};
        return;
    }
    // Used up here: if this call fails, nothing stale is left to resume, and carryCall has to set
    // it again.
    carried_.valid = false;
    std::swap(cache_, carried_.cache);
    // Zone keys are worked out again for each call, so that zoneKey looks at the account's key
    // file and notices a lost identity. The wrapped keys stay, as they depend on the database
    // alone.
    cache_.keys.clear();
}

void Server::carryCall(const Caller& caller) {
    if (!dataVersion(&carried_.version)) return;
    carried_.valid = true;
    carried_.container = caller.container;
    carried_.environment = caller.environment;
    carried_.account = caller.account;
    std::swap(carried_.cache, cache_);
}

bool Server::dataVersion(uint32_t* out) {
    unsigned int version = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return false;
    *out = version;
    return true;
}

// ---- change tokens -------------------------------------------------------------------------

std::string Server::tokenScope(const Caller& caller, const std::string& what) {
    return caller.container + "|" + std::to_string(caller.environment) + "|" + what;
}

// The token has 28 bytes: a four-byte mark, then epoch, position and scope hash at offsets 4, 12
// and 20. readToken relies on the same offsets, so the two have to change together.
CRServerChangeTokenPtr Server::makeToken(int64_t position, const std::string& scope) {
    FKData d{'C', 'R', 'T', 1};
    putU64(d, epoch_);
    putU64(d, static_cast<uint64_t>(position));
    putU64(d, hash64(scope));
    return std::make_shared<CRServerChangeToken>(std::move(d));
}

// A null token means from the beginning, position 0. A token with another shape, epoch or scope is
// refused, which callers answer with CRErrorChangeTokenExpired so that the client starts over.
bool Server::readToken(const CRServerChangeTokenPtr& token, const std::string& scope,
                       int64_t* position) {
    if (!token) {
        *position = 0;
        return true;
    }
    const FKData& d = token->data();
    if (d.size() != 28 || d[0] != 'C' || d[1] != 'R' || d[2] != 'T' || d[3] != 1) return false;
    if (getU64(d, 4) != epoch_ || getU64(d, 20) != hash64(scope)) return false;
    uint64_t pos = getU64(d, 12);
    Stmt f(*this, "SELECT v FROM meta WHERE k='floor'");
    int64_t floor = f.step() ? f.i(0) : 0;
    // Too far ahead means that the token does not belong to this state of the file; too far back
    // means that tombstones it needs were dropped. With floor 50, a token at 50 still works, as
    // deletions up to 50 were known to it, while one at 49 could miss the deletion at 50.
    if (pos > static_cast<uint64_t>(seqLocked()) || static_cast<int64_t>(pos) < floor) return false;
    *position = static_cast<int64_t>(pos);
    return true;
}

// Lists the zones whose content moved past the token's position, with the deleted ones apart. The
// read transaction gives one snapshot, so the position in the new token fits the rows listed: a
// change committed later has a higher position and appears next time.
FKErrorPtr Server::databaseChanges(const Caller& caller, int64_t scope,
                                   const CRServerChangeTokenPtr& since,
                                   std::vector<CRRecordZoneID>* changed,
                                   std::vector<CRRecordZoneID>* deleted,
                                   CRServerChangeTokenPtr* token) {
    std::lock_guard<std::mutex> lock(mutex_);
    CacheScope cacheScope(*this);
    Txn txn(*this, false);
    AccountFacts self;
    if (FKErrorPtr e = me(caller, scope != CRDatabaseScopePublic, &self)) return e;
    std::string ts = tokenScope(caller, "db|" + self.name + "|" + std::to_string(scope));
    int64_t pos = 0;
    if (!readToken(since, ts, &pos))
        return err(CRErrorChangeTokenExpired, "The change token cannot be used");
    int64_t now = seqLocked();
    if (scope == CRDatabaseScopeShared) {
        // A shared zone counts as changed for two reasons: its content moved, or the caller's own
        // participation did, as when it has just accepted the invitation. Without joined, a zone
        // whose records are all older than the token would not show up after accepting.
        Stmt s(*this,
               "SELECT zone, user_record FROM (SELECT p.zone AS zone, a.user_record AS "
               "user_record, p.seq AS joined, " CIRRAK_ZONE_POSITION
               " AS pos FROM participants "
               "p JOIN zones z ON z.container = p.container AND z.env = p.env AND z.owner = "
               "p.owner AND z.name = p.zone JOIN accounts a ON a.name = p.owner WHERE "
               "p.container=? AND p.env=? AND p.user=? AND p.acceptance=2 AND p.owner<>?) WHERE "
               "pos > ? OR "
               "joined > ? ORDER BY pos");
        s.bind(caller).bind(self.userRecordName).bind(self.name).bind(pos).bind(pos);
        while (s.step()) changed->push_back(CRRecordZoneID(s.s(0), s.s(1)));
        if (since) {
            // NOT EXISTS leaves out a zone the caller has joined again, which is listed as changed
            // if at all.
            Stmt d(*this,
                   "SELECT t.zone, a.user_record FROM shared_tombstones t JOIN accounts a ON "
                   "a.name = t.owner WHERE t.container=? AND t.env=? AND t.user=? AND t.seq > ? "
                   "AND NOT EXISTS (SELECT 1 FROM participants p WHERE p.container = t.container "
                   "AND p.env = t.env AND p.owner = t.owner AND p.zone = t.zone AND p.user = "
                   "t.user AND p.acceptance = 2)");
            d.bind(caller).bind(self.userRecordName).bind(pos);
            while (d.step()) deleted->push_back(CRRecordZoneID(d.s(0), d.s(1)));
        }
    } else {
        std::string owner = scope == CRDatabaseScopePrivate ? self.name : "";
        Stmt s(*this,
               "SELECT name FROM (SELECT z.name AS name, " CIRRAK_ZONE_POSITION
               " AS pos FROM "
               "zones z WHERE z.container=? AND z.env=? AND z.owner=?) WHERE pos > ? ORDER BY "
               "pos");
        s.bind(caller).bind(owner).bind(pos);
        while (s.step()) changed->push_back(CRRecordZoneID(s.s(0), CRCurrentUserDefaultName));
        if (since) {
            Stmt d(*this,
                   "SELECT name FROM zone_tombstones WHERE container=? AND env=? AND owner=? AND "
                   "seq > ? ORDER BY seq");
            d.bind(caller).bind(owner).bind(pos);
            while (d.step()) deleted->push_back(CRRecordZoneID(d.s(0), CRCurrentUserDefaultName));
        }
    }
    *token = makeToken(now, ts);
    return nullptr;
}

// Lists what was saved and deleted in one zone after the token's position. changed can hold
// records when an error comes back, but token is then left alone, so a caller that fails starts
// again from its old token.
FKErrorPtr Server::zoneChanges(const Caller& caller, int64_t scope, const CRRecordZoneID& zone,
                               const CRServerChangeTokenPtr& since,
                               std::vector<CRRecordPtr>* changed,
                               std::vector<std::pair<CRRecordID, std::string>>* deleted,
                               CRServerChangeTokenPtr* token) {
    std::lock_guard<std::mutex> lock(mutex_);
    CacheScope cacheScope(*this);
    Txn txn(*this, false);
    ZoneRef ref;
    if (FKErrorPtr e = resolve(caller, scope, zone, false, true, &ref)) return e;
    // createdSeq makes the token die with its zone: after a deletion, a new zone of the same name
    // has another creation position and the old token is refused as expired.
    std::string ts = tokenScope(
        caller, "zone|" + ref.owner + "|" + ref.zone + "|" + std::to_string(ref.createdSeq));
    int64_t pos = 0;
    if (!readToken(since, ts, &pos))
        return err(CRErrorChangeTokenExpired, "The change token cannot be used");
    int64_t now = seqLocked();
    {
        // The rows themselves, in one pass over the zone's change index.
        Stmt s(*this,
               "SELECT name, type, tag, created, modified, creator, plain, enc FROM records WHERE "
               "container=? AND env=? AND owner=? AND zone=? AND seq > ? ORDER BY seq");
        s.bind(caller).bind(ref.owner).bind(ref.zone).bind(pos);
        while (s.step()) {
            FKErrorPtr e;
            CRRecordPtr r = recordFromRow(caller, ref, s.s(0), zone, s, 1, &e);
            // One record that cannot be read fails the call, since a token past it would make the
            // client miss it.
            if (!r) return e ? e : err(CRErrorInternalError, "A stored record cannot be read");
            changed->push_back(r);
        }
    }
    if (since) {
        Stmt d(*this,
               "SELECT name, type FROM tombstones WHERE container=? AND env=? AND owner=? AND "
               "zone=? AND seq > ? ORDER BY seq");
        d.bind(caller).bind(ref.owner).bind(ref.zone).bind(pos);
        while (d.step()) deleted->push_back({CRRecordID(d.s(0), zone), d.s(1)});
    }
    *token = makeToken(now, ts);
    return nullptr;
}

// Drops the tombstones up to now and raises the floor to the same position in one transaction. The
// two go together: without the new floor, an older token would be taken and deletions would be
// missed in silence. Records stay, so a client that starts over gets the current state.
bool Server::compactHistory() {
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, true);
    int64_t now = seqLocked();
    const char* drops[] = {
        "DELETE FROM tombstones WHERE seq <= ?", "DELETE FROM zone_tombstones WHERE seq <= ?",
        "DELETE FROM shared_tombstones WHERE seq <= ?", "UPDATE meta SET v = ? WHERE k='floor'"};
    for (const char* sql : drops) {
        Stmt s(*this, sql);
        if (!s.bind(now).run()) return false;
    }
    return txn.commit();
}

// ---- subscriptions -------------------------------------------------------------------------

FKErrorPtr Server::fetchSubscriptions(const Caller& caller, int64_t scope,
                                      const std::vector<std::string>* ids,
                                      std::map<std::string, CRSubscriptionPtr>* out,
                                      ItemErrors* items) {
    std::lock_guard<std::mutex> lock(mutex_);
    AccountFacts self;
    if (FKErrorPtr e = me(caller, true, &self)) return e;
    Stmt s(*this,
           "SELECT id, type, content_available FROM subscriptions WHERE container=? AND env=? AND "
           "account=? AND scope=? ORDER BY id");
    s.bind(caller).bind(self.name).bind(scope);
    std::map<std::string, CRSubscriptionPtr> all;
    while (s.step()) {
        CRSubscriptionPtr sub = s.i(1) == CRSubscriptionTypeDatabase
                                    ? std::make_shared<CRDatabaseSubscription>(s.s(0))
                                    : std::make_shared<CRSubscription>(s.s(0), s.i(1));
        auto info = std::make_shared<CRNotificationInfo>();
        info->setShouldSendContentAvailable(s.i(2) != 0);
        sub->setNotificationInfo(info);
        all[s.s(0)] = sub;
    }
    // The whole set is loaded either way; with ids, the wanted ones are picked from it and unknown
    // ones become item errors.
    if (!ids) {
        *out = std::move(all);
        return nullptr;
    }
    for (const auto& id : *ids) {
        auto it = all.find(id);
        if (it == all.end())
            items->push_back({id, err(CRErrorUnknownItem, "Subscription not found")});
        else
            (*out)[id] = it->second;
    }
    return nullptr;
}

// The database changes all or nothing: a subscription that is null or badly named, or a failed
// write, returns early and the transaction's destructor undoes the writes before it.
FKErrorPtr Server::modifySubscriptions(const Caller& caller, int64_t scope,
                                       const std::vector<CRSubscriptionPtr>& save,
                                       const std::vector<std::string>& del,
                                       std::vector<CRSubscriptionPtr>* saved,
                                       std::vector<std::string>* deleted) {
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, true);
    AccountFacts self;
    if (FKErrorPtr e = me(caller, true, &self)) return e;
    // The topic is taken from the calling program, not from the subscription, and stored with it;
    // notifySubscribers later matches it against the topics each device has registered.
    std::string topic = std::string(CRPushTopicPrefix) + caller.signingIdentifier;
    for (const auto& sub : save) {
        if (!sub || !validName(sub->subscriptionID()))
            return err(CRErrorInvalidArguments, "Invalid subscription");
        Stmt w(*this,
               "INSERT OR REPLACE INTO subscriptions(container, env, account, scope, id, type, "
               "content_available, topic) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        bool contentAvailable =
            sub->notificationInfo() && sub->notificationInfo()->shouldSendContentAvailable();
        w.bind(caller)
            .bind(self.name)
            .bind(scope)
            .bind(sub->subscriptionID())
            .bind(sub->subscriptionType())
            .bind(int64_t{contentAvailable})
            .bind(topic);
        if (!w.run()) return err(CRErrorInternalError, "Cannot store the subscription");
        saved->push_back(sub);
    }
    for (const auto& id : del) {
        // The number of rows removed is not looked at, so an unknown ID counts as deleted too.
        Stmt d(*this,
               "DELETE FROM subscriptions WHERE container=? AND env=? AND account=? AND scope=? "
               "AND id=?");
        d.bind(caller).bind(self.name).bind(scope).bind(id).run();
        deleted->push_back(id);
    }
    if (!txn.commit()) return err(CRErrorServiceUnavailable, "The cloud file is busy");
    return nullptr;
}

// ---- shares --------------------------------------------------------------------------------

FKErrorPtr Server::shareMetadata(const Caller& caller, const std::string& url,
                                 const std::string& token, CRShareMetadataPtr* out) {
    // Finds a share by its link for someone who is on its list. The search is limited to the
    // caller's container and environment, and a wrong token or a caller not listed gets the same
    // answer as an unknown link.
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, false);
    AccountFacts self;
    if (FKErrorPtr e = me(caller, true, &self)) return e;
    Stmt s(*this, "SELECT owner, zone FROM shares WHERE container=? AND env=? AND url=?");
    s.bind(caller).bind(url);
    if (!s.step()) return err(CRErrorUnknownItem, "Share not found");
    // Built by hand, not by resolve, because resolve would refuse a participant who has not
    // accepted yet.
    ZoneRef ref;
    ref.owner = s.s(0);
    ref.zone = s.s(1);
    auto owner = accountLocked(ref.owner, false);
    if (!owner) return err(CRErrorUnknownItem, "Share not found");
    ref.ownerUserRecord = owner->userRecordName;
    Stmt p(*this,
           "SELECT role, permission, acceptance, token_hash, token_status FROM participants WHERE "
           "container=? AND env=? AND owner=? AND zone=? AND user=?");
    p.bind(caller).bind(ref.owner).bind(ref.zone).bind(self.userRecordName);
    if (!p.step()) return err(CRErrorUnknownItem, "Share not found");
    bool isOwner = p.i(0) == CRShareParticipantRoleOwner;
    if (!isOwner && !token.empty() && sha256Hex(token) != p.s(3))
        return err(CRErrorUnknownItem, "Share not found");
    auto md = std::make_shared<CRShareMetadata>();
    md->containerIdentifier = caller.container;
    // The owner sees its zone under the default owner name, a participant under the owner's user
    // record name, the same forms that resolve expects.
    md->zoneID =
        CRRecordZoneID(ref.zone, isOwner ? CRCurrentUserDefaultName : owner->userRecordName);
    md->ownerUserRecordName = owner->userRecordName;
    md->participantRole = p.i(0);
    md->participantPermission = p.i(1);
    md->participantStatus = p.i(2);
    md->share = loadShare(caller, ref, md->zoneID, false);
    md->shareURL = url;
    md->invitationToken = token;
    *out = md;
    return nullptr;
}

// Turns an invitation into access. The owner passes through without a change, since its row is
// accepted from the start; for others the acceptance, the new position and the removal of the old
// tombstone are committed together. The share handed out is read within the same transaction and
// so shows the new acceptance.
FKErrorPtr Server::acceptShare(const Caller& caller, const CRShareMetadata& metadata,
                               CRSharePtr* out) {
    Touched touched{{}, {}, caller.container, caller.environment, std::nullopt};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Txn txn(*this, true);
        AccountFacts self;
        if (FKErrorPtr e = me(caller, true, &self)) return e;
        Stmt s(*this, "SELECT owner, zone FROM shares WHERE container=? AND env=? AND url=?");
        s.bind(caller).bind(metadata.shareURL);
        if (!s.step()) return err(CRErrorUnknownItem, "Share not found");
        ZoneRef ref;
        ref.owner = s.s(0);
        ref.zone = s.s(1);
        auto owner = accountLocked(ref.owner, false);
        if (!owner) return err(CRErrorUnknownItem, "Share not found");
        Stmt p(*this,
               "SELECT role, token_hash, token_status FROM participants WHERE container=? AND "
               "env=? AND owner=? AND zone=? AND user=?");
        p.bind(caller).bind(ref.owner).bind(ref.zone).bind(self.userRecordName);
        if (!p.step()) return err(CRErrorUnknownItem, "Share not found");
        if (p.i(0) != CRShareParticipantRoleOwner) {
            if (!metadata.invitationToken.empty() && sha256Hex(metadata.invitationToken) != p.s(1))
                return err(CRErrorUnknownItem, "Share not found");
            if (p.i(2) == CRShareParticipantInvitationTokenStatusNeedsNewToken ||
                p.i(2) == CRShareParticipantInvitationTokenStatusRevoked)
                return err(CRErrorServerRejectedRequest, "The invitation needs a new token");
            int64_t seq = nextSeq();
            // The new seq is what databaseChanges compares as joined, so the zone appears for this
            // participant even with an older token.
            Stmt u(*this,
                   "UPDATE participants SET acceptance=2, seq=? WHERE container=? AND env=? AND "
                   "owner=? AND zone=? AND user=?");
            u.bind(seq).bind(caller).bind(ref.owner).bind(ref.zone).bind(self.userRecordName).run();
            Stmt d(*this,
                   "DELETE FROM shared_tombstones WHERE container=? AND env=? AND user=? AND "
                   "owner=? AND zone=?");
            d.bind(caller).bind(self.userRecordName).bind(ref.owner).bind(ref.zone).run();
            touched.sharedUsers.insert(self.userRecordName);
        }
        CRRecordZoneID asZone(ref.zone, p.i(0) == CRShareParticipantRoleOwner
                                            ? std::string(CRCurrentUserDefaultName)
                                            : owner->userRecordName);
        *out = loadShare(caller, ref, asZone, false);
        if (!txn.commit()) return err(CRErrorServiceUnavailable, "The cloud file is busy");
    }
    notifySubscribers(touched);
    return nullptr;
}

// ---- pushes --------------------------------------------------------------------------------

bool Server::anySubscriptions(const Touched& touched) {
    Stmt any(*this, "SELECT 1 FROM subscriptions WHERE container=? AND env=? LIMIT 1");
    return any.bind(touched.container).bind(touched.environment).step();
}

// Works out who listens to the touched data and puts a message into the spool for each match of
// device and subscription. It takes mutex_ itself and must be called after the commit and outside
// the lock. The writer is not left out: its own account's devices get the push as well if they
// subscribe.
void Server::notifySubscribers(const Touched& touched) {
    if (touched.zones.empty() && touched.sharedUsers.empty()) return;
    // Ordered so that a set can drop repeats: two changed zones of one owner lead to one push per
    // subscription, not two.
    struct Target {
        std::string account;
        int64_t scope;
        std::string id;
        std::string topic;
        bool operator<(const Target& o) const {
            return std::tie(account, scope, id, topic) <
                   std::tie(o.account, o.scope, o.id, o.topic);
        }
    };
    std::set<Target> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (touched.subscribers ? !*touched.subscribers : !anySubscriptions(touched)) return;
        Txn txn(*this, false);
        auto add = [&](const std::string& account, int64_t scope) {
            Stmt s(*this,
                   "SELECT id, topic FROM subscriptions WHERE container=? AND env=? AND account=? "
                   "AND scope=?");
            s.bind(touched.container).bind(touched.environment).bind(account).bind(scope);
            while (s.step()) targets.insert({account, scope, s.s(0), s.s(1)});
        };
        std::set<std::string> sharedUsers = touched.sharedUsers;
        for (const auto& [owner, zone] : touched.zones) {
            if (owner.empty()) {
                Stmt s(*this,
                       "SELECT account, id, topic FROM subscriptions WHERE container=? AND env=? "
                       "AND scope=1");
                s.bind(touched.container).bind(touched.environment);
                while (s.step()) targets.insert({s.s(0), CRDatabaseScopePublic, s.s(1), s.s(2)});
                continue;
            }
            // One change reaches two scopes: the owner's private database and the shared database
            // of each accepted participant.
            add(owner, CRDatabaseScopePrivate);
            Stmt p(*this,
                   "SELECT user FROM participants WHERE container=? AND env=? AND owner=? AND "
                   "zone=? AND acceptance=2 AND role<>1");
            p.bind(touched.container).bind(touched.environment).bind(owner).bind(zone);
            while (p.step()) sharedUsers.insert(p.s(0));
        }
        for (const auto& user : sharedUsers) {
            if (auto a = accountByUserRecordLocked(user)) add(a->name, CRDatabaseScopeShared);
        }
    }
    if (targets.empty()) return;
    // Starts after mutex_ is released, so the work in the spool does not hold up other calls on
    // this server.
    KPNSpool spool = KPNSpool::forCloudFile(path_);
    std::string environment =
        touched.environment == CRContainerEnvironmentSandbox ? "sandbox" : "production";
    for (const auto& reg : spool.registrations()) {
        for (const auto& t : targets) {
            // A device gets the push if it is registered for the same account and environment and
            // for the subscription's topic. A device with two matching subscriptions gets two
            // messages.
            if (reg.account != t.account || reg.environment != environment) continue;
            if (std::find(reg.topics.begin(), reg.topics.end(), t.topic) == reg.topics.end())
                continue;
            spool.deliver(reg.device,
                          KPNSpoolMessage{t.topic, CRNotification::remoteNotificationDictionary(
                                                       touched.container, t.id, t.scope)});
        }
    }
}

// ---- faults and journal --------------------------------------------------------------------

int64_t Server::addFaultRule(const FaultRule& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, true);
    Stmt s(*this,
           "INSERT INTO faults(kind, scope, zone, record, nth, seen, code, item_code, retry_after, "
           "server_record, delay, hold) VALUES(?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)");
    // A kind of * is stored as an empty string, the form that evaluateFaults takes as matching any
    // kind; seen starts at 0 in the SQL.
    s.bind(r.kind == "*" ? std::string() : r.kind)
        .bind(r.scope)
        .bind(r.zone)
        .bind(r.record)
        .bind(r.nth)
        .bind(r.code)
        .bind(r.itemCode)
        .bind(r.retryAfter)
        .bind(int64_t{r.serverRecord})
        .bind(r.delay)
        .bind(int64_t{r.hold});
    if (!s.run()) return 0;
    int64_t id = sqlite3_last_insert_rowid(db_);
    // The number of rules doubles as the switch that readFlags reads, so it has to change in the
    // same transaction as the rules.
    Stmt m(*this, "UPDATE meta SET v = (SELECT COUNT(*) FROM faults) WHERE k='faults'");
    m.run();
    txn.commit();
    stampFlags();
    return id;
}

void Server::removeFaultRules() {
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, true);
    exec("DELETE FROM faults");
    exec("UPDATE meta SET v = 0 WHERE k='faults'");
    txn.commit();
    stampFlags();
}

std::vector<FaultRule> Server::rulesLocked() {
    std::vector<FaultRule> out;
    Stmt s(*this,
           "SELECT id, kind, scope, zone, record, nth, seen, code, item_code, retry_after, "
           "server_record, delay, hold FROM faults ORDER BY id");
    while (s.step()) {
        FaultRule r;
        r.id = s.i(0);
        r.kind = s.s(1);
        r.scope = s.i(2);
        r.zone = s.s(3);
        r.record = s.s(4);
        r.nth = s.i(5);
        r.seen = s.i(6);
        r.code = s.i(7);
        r.itemCode = s.i(8);
        r.retryAfter = s.d(9);
        r.serverRecord = s.i(10) != 0;
        r.delay = s.d(11);
        r.hold = s.i(12) != 0;
        out.push_back(r);
    }
    return out;
}

std::vector<FaultRule> Server::faultRules() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rulesLocked();
}

// Tells whether journal and faults are on, from the cheapest source that can answer: the watch
// stamp, then the file's signature, then the meta rows. enterCall runs this first, so the database
// is left alone while the stamp file stays the same.
void Server::readFlags(bool* journal, bool* faults) {
    // The stamp file's watch answers most calls without looking at the file.
    const uint64_t watchStamp = FKFileChanges::stamp(flagsStampPath_);
    if (flagsKnown_ && watchStamp != 0 && watchStamp == flagsWatchStamp_) {
        *journal = journalOn_;
        *faults = faultsOn_;
        return;
    }
    // Taken before the file is looked at, so a change that comes after the look moves it and the
    // next call looks again.
    flagsWatchStamp_ = watchStamp;
    const FKFileSignature stamp = FKFileSignature::ofPath(flagsStampPath_);
    if (!flagsKnown_ || stamp != flagsStamp_) {
        Stmt m(*this, "SELECT k, v FROM meta WHERE k IN ('journal', 'faults')");
        journalOn_ = faultsOn_ = false;
        while (m.step()) (m.s(0) == "journal" ? journalOn_ : faultsOn_) = m.i(1) != 0;
        flagsKnown_ = true;
        flagsStamp_ = stamp;
    }
    *journal = journalOn_;
    *faults = faultsOn_;
}

void Server::stampFlags() {
    // flagsKnown_ makes this server read the flags again, and the new file tells other processes
    // to do the same.
    flagsKnown_ = false;
    FKWriteFileAtomically(flagsStampPath_, randomBytes(8), 0600);
}

// Counts the call against each matching rule and works out the combined effect. Matching and
// counting happen in one write transaction, so two processes cannot count the same number twice;
// the errors are built after the lock is released, because fetchRecords takes mutex_ itself. The
// delay and hold are returned to the caller, not carried out here.
FaultEffect Server::evaluateFaults(const Caller& caller, const CallDescription& call) {
    FaultEffect effect;
    std::vector<FaultRule> fired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool journal = false, faults = false;
        readFlags(&journal, &faults);
        if (!faults) return effect;
        Txn txn(*this, true);
        std::vector<FaultRule> rules = rulesLocked();
        for (auto& r : rules) {
            // An empty kind, zone or record and a scope of 0 match anything. The conditions must
            // all hold, and a listing with everyZone passes any zone rule, as it covers the named
            // zone too.
            if (!r.kind.empty() && r.kind != call.kind) continue;
            if (r.scope && r.scope != call.scope) continue;
            if (!r.zone.empty() && !call.everyZone) {
                bool hit = false;
                for (auto& z : call.zones) hit |= z.zoneName() == r.zone;
                for (auto& rec : call.records) hit |= rec.zoneID().zoneName() == r.zone;
                if (!hit) continue;
            }
            if (!r.record.empty()) {
                bool hit = false;
                for (auto& rec : call.records) hit |= rec.recordName() == r.record;
                if (!hit) continue;
            }
            // Each match counts, whether or not the rule fires. With nth 3 the rule fires on the
            // third match and not on the fourth; nth 0 fires on each one.
            ++r.seen;
            Stmt u(*this, "UPDATE faults SET seen=? WHERE id=?");
            u.bind(r.seen).bind(r.id).run();
            if (r.nth == 0 || r.seen == r.nth) fired.push_back(r);
        }
        txn.commit();
    }
    for (const auto& r : fired) {
        // Delays of several rules add up and one hold is enough, but the first rule with a code,
        // in order of ID, supplies the error.
        effect.delay += r.delay;
        effect.hold |= r.hold;
        if (effect.error || r.code == 0) continue;
        FKDictionary info;
        if (r.retryAfter > 0) info[CRErrorRetryAfterKey] = FKValue(r.retryAfter);
        if (r.code == CRErrorPartialFailure && r.itemCode) {
            std::vector<std::pair<CRItemID, FKErrorPtr>> items;
            FKErrorPtr item = CRMakeError(r.itemCode, {}, info);
            for (auto& rec : call.records)
                if ((r.zone.empty() || rec.zoneID().zoneName() == r.zone) &&
                    (r.record.empty() || rec.recordName() == r.record))
                    items.push_back({rec, item});
            if (call.records.empty()) {
                if (!r.zone.empty() && call.everyZone) {
                    // A listing: the named zone, as the caller sees its own zones.
                    CRRecordZoneID z(r.zone, call.scope == CRDatabaseScopeShared
                                                 ? std::string()
                                                 : std::string(CRCurrentUserDefaultName));
                    items.push_back({z, item});
                }
                for (auto& z : call.zones)
                    if (r.zone.empty() || z.zoneName() == r.zone) items.push_back({z, item});
            }
            effect.error = CRMakePartialFailure(std::move(items));
            continue;
        }
        // Attaches the real stored record, as a true conflict would. It takes the first record of
        // the call, and when that one cannot be fetched the error goes out without it.
        if (r.code == CRErrorServerRecordChanged && r.serverRecord && !call.records.empty()) {
            std::map<CRRecordID, CRRecordPtr> found;
            ItemErrors ignored;
            fetchRecords(caller, call.scope, {call.records.front()}, &found, &ignored);
            if (!found.empty())
                info[CRRecordChangedErrorServerRecordKey] =
                    FKValue(FKObjectPtr(found.begin()->second));
        }
        effect.error = CRMakeError(r.code, "Injected fault", std::move(info));
    }
    return effect;
}

void Server::setJournalEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    Stmt s(*this, "UPDATE meta SET v=? WHERE k='journal'");
    s.bind(int64_t{enabled}).run();
    stampFlags();
}

// describe is called just when the journal or the faults need it, so with both off a call costs no
// more than readFlags. The journal entry is written before faults are worked out, so a call that
// is made to fail is recorded as well. The lock is taken in short stretches, since evaluateFaults
// takes it itself.
FaultEffect Server::enterCall(const Caller& caller,
                              const std::function<void(CallDescription&)>& describe) {
    bool journal = false, faults = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readFlags(&journal, &faults);
    }
    if (!journal && !faults) return FaultEffect{};
    CallDescription call;
    describe(call);
    if (journal) {
        std::lock_guard<std::mutex> lock(mutex_);
        journalLocked(caller, call);
    }
    return faults ? evaluateFaults(caller, call) : FaultEffect{};
}

void Server::journalLocked(const Caller& caller, const CallDescription& call) {
    Stmt s(*this,
           "INSERT INTO journal(device, kind, scope, zones, records, qos, attribution, policy, "
           "flags) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A listing of every zone is written as *. A call without a policy gets -1, because 0 is a
    // policy of its own.
    s.bind(caller.device)
        .bind(call.kind)
        .bind(call.scope)
        .bind(call.everyZone ? std::string("*") : joinZones(call.zones))
        .bind(joinRecords(call.records))
        .bind(call.qos)
        .bind(call.attribution)
        .bind(call.policy.value_or(-1))
        .bind(call.flags)
        .run();
}

std::vector<JournalEntry> Server::journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JournalEntry> out;
    Stmt s(*this,
           "SELECT id, device, kind, scope, zones, records, qos, attribution, policy, flags FROM "
           "journal ORDER BY id");
    while (s.step())
        out.push_back(JournalEntry{s.i(0), s.s(1), s.s(2), s.i(3), s.s(4), s.s(5), s.i(6), s.s(7),
                                   s.i(8), s.s(9)});
    return out;
}

void Server::clearJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    exec("DELETE FROM journal");
}

// ---- dump ----------------------------------------------------------------------------------

std::string Server::dump() {
    // Writes the stored state as text, one line per item and in sorted order, from one snapshot,
    // so two dumps can be compared line by line.
    std::lock_guard<std::mutex> lock(mutex_);
    Txn txn(*this, false);
    std::ostringstream out;
    out << "sequence " << seqLocked() << "\n";
    {
        Stmt s(*this,
               "SELECT name, user_record, status, d2d, credentials FROM accounts ORDER BY name");
        while (s.step())
            out << "account " << s.s(0) << " user=" << s.s(1)
                << " status=" << CRStringFromAccountStatus(s.i(2)) << " encryption=" << s.i(3)
                << " credentials=" << s.i(4) << "\n";
    }
    {
        Stmt s(*this, "SELECT z.container, z.env, z.owner, z.name, " CIRRAK_ZONE_POSITION
                      " FROM zones z "
                      "ORDER BY z.container, z.env, z.owner, z.name");
        while (s.step())
            out << "zone " << s.s(0) << "/" << s.i(1)
                << " owner=" << (s.s(2).empty() ? "(public)" : s.s(2)) << " " << s.s(3)
                << " seq=" << s.i(4) << "\n";
    }
    {
        Stmt s(*this,
               "SELECT container, env, owner, zone, name, type, tag, plain, enc FROM records ORDER "
               "BY container, env, owner, zone, name");
        while (s.step()) {
            out << "record " << s.s(0) << "/" << s.i(1) << " "
                << (s.s(2).empty() ? "(public)" : s.s(2)) << "/" << s.s(3) << "/" << s.s(4)
                << " type=" << s.s(5) << " tag=" << s.s(6);
            FKData plain = s.b(7), enc = s.b(8);
            // Plain fields are printed, encrypted ones are not opened: the first 16 hex digits of
            // the sealed blob's digest show whether it changed. Sealing uses a new nonce each
            // time, so the same values saved again give another digest.
            if (auto d = plain.empty() ? std::nullopt : unarchive(plain))
                for (auto& [k, v] : *d) out << " " << k << "=" << v.description();
            if (!enc.empty()) out << " encrypted=sha256:" << sha256Hex(enc).substr(0, 16);
            out << "\n";
        }
    }
    {
        Stmt s(*this,
               "SELECT owner, zone, user, role, permission, acceptance, token_status FROM "
               "participants ORDER BY owner, zone, role, user");
        while (s.step())
            out << "participant " << s.s(0) << "/" << s.s(1) << " user=" << s.s(2)
                << " role=" << CRShareParticipantRoleString(s.i(3))
                << " permission=" << CRShareParticipantPermissionString(s.i(4))
                << " acceptance=" << CRShareParticipantAcceptanceStatusString(s.i(5))
                << " token=" << CRShareParticipantInvitationTokenStatusString(s.i(6)) << "\n";
    }
    {
        Stmt s(*this,
               "SELECT container, env, account, scope, id, topic FROM subscriptions ORDER BY "
               "account, scope, id");
        while (s.step())
            out << "subscription " << s.s(0) << "/" << s.i(1) << " " << s.s(2) << " "
                << CRDatabaseScopeString(s.i(3)) << " " << s.s(4) << " topic=" << s.s(5) << "\n";
    }
    return out.str();
}

}  // namespace cirrak
