/*
 * Reads, checks and writes the JSON home store, and keeps invitation secrets in files beside it.
 * Reading goes from the file's bytes through parseStore, which bounds size and depth before Reader
 * turns the document into a StoreState or names the first problem. Changes go through modifyStore,
 * modifyStoreText or writeStoreText, which share a lock file so that their writes do not
 * interleave. Reader and writeStore are two halves of one format, so a field added to one must be
 * added to the other.
 */
#include "domvar/DomvarStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "fundra/DeviceRoot.h"
#include "fundra/FKConfigurationFile.h"
#include "fundra/FKFileManager.h"
#include "fundra/RapidJson.h"

namespace domvar {

const char* const DVErrorDomain = "DVErrorDomain";

namespace {

using rapidjson::Value;

FKErrorPtr malformed(const std::string& what) {
    return FKError::make(DVErrorDomain, DVErrorStoreMalformed,
                         "The home store is malformed: " + what);
}

// Depth of a parsed value, walked without recursion limits of its own beyond the bound.
bool withinDepth(const Value& v, size_t depth) {
    // The root is at depth 0. A user's setting lies at depth 6 (homes, home, users, user,
    // settings, value), so kMaxDepth cannot go below 6 without refusing ordinary stores. The check
    // comes before the descent, which also bounds this function's own recursion.
    if (depth > kMaxDepth) return false;
    if (v.IsObject()) {
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
            if (!withinDepth(it->value, depth + 1)) return false;
    } else if (v.IsArray()) {
        for (const auto& e : v.GetArray())
            if (!withinDepth(e, depth + 1)) return false;
    }
    return true;
}

// Turns parsed JSON into records. Each method returns false at the first violation and leaves the
// reason in problem; callers stop there, so a partly filled record is not used. Keys it does not
// look up are ignored. One Reader serves one document, since problem is not cleared.
struct Reader {
    std::string problem;

    // Keeps the first message, because the innermost check is the most precise. A bad user id
    // reports that it is not a UUID, and the caller's later "a user has no "id"" is dropped; that
    // text shows only when the member is missing.
    bool fail(std::string what) {
        if (problem.empty()) problem = std::move(what);
        return false;
    }

    // A missing optional key succeeds and leaves out as it was, so the record's default stands.
    // The length is passed on explicitly, so text containing a NUL character is not cut short.
    bool text(const Value& o, const char* key, std::string& out, bool required = false) {
        auto it = o.FindMember(key);
        if (it == o.MemberEnd()) return !required || fail(std::string("missing \"") + key + "\"");
        if (!it->value.IsString()) return fail(std::string("\"") + key + "\" is not a string");
        if (it->value.GetStringLength() > kMaxTextBytes)
            return fail(std::string("\"") + key + "\" is too long");
        out.assign(it->value.GetString(), it->value.GetStringLength());
        return true;
    }

    bool uuid(const Value& v, FKUUID& out, const char* what) {
        if (!v.IsString()) return fail(std::string(what) + " is not a UUID string");
        auto u = FKUUID::initWithUUIDString(std::string_view(v.GetString(), v.GetStringLength()));
        if (!u) return fail(std::string(what) + " is not a UUID");
        out = *u;
        return true;
    }

    // An explicit null counts the same as a missing key, but any other value that is not a UUID is
    // an error.
    bool optionalUUID(const Value& o, const char* key, std::optional<FKUUID>& out) {
        auto it = o.FindMember(key);
        if (it == o.MemberEnd() || it->value.IsNull()) return true;
        FKUUID u;
        if (!uuid(it->value, u, key)) return false;
        out = u;
        return true;
    }

    bool uuidList(const Value& o, const char* key, std::vector<FKUUID>& out) {
        auto it = o.FindMember(key);
        if (it == o.MemberEnd()) return true;
        if (!it->value.IsArray()) return fail(std::string("\"") + key + "\" is not an array");
        if (it->value.Size() > kMaxListEntries)
            return fail(std::string("\"") + key + "\" is too long");
        for (const auto& e : it->value.GetArray()) {
            FKUUID u;
            if (!uuid(e, u, key)) return false;
            out.push_back(u);
        }
        return true;
    }

    // Null has two meanings here: the key is missing, or it was refused and problem is set.
    // Callers tell them apart by looking at problem.
    const Value* array(const Value& o, const char* key, size_t limit) {
        auto it = o.FindMember(key);
        if (it == o.MemberEnd()) return nullptr;
        if (!it->value.IsArray()) {
            fail(std::string("\"") + key + "\" is not an array");
            return nullptr;
        }
        if (it->value.Size() > limit) {
            fail(std::string("too many entries in \"") + key + "\"");
            return nullptr;
        }
        return &it->value;
    }

    // Reads the records of the array `key` (at most `limit` of them; none when it is missing)
    // into `out`, each with `read`. With `seen`, a record whose id is in it already is refused
    // with `twice`, and each id read joins it.
    template <class Record>
    bool records(const Value& o, const char* key, size_t limit, std::vector<Record>& out,
                 bool (Reader::*read)(const Value&, Record&), std::set<FKUUID>* seen = nullptr,
                 const char* twice = nullptr) {
        const Value* list = array(o, key, limit);
        // A missing array is fine and gives no records. An empty problem proves that case, because
        // reading stops at the first failure and so nothing can have been recorded earlier.
        if (!list) return problem.empty();
        for (const auto& e : list->GetArray()) {
            // A fresh record for each element makes absent keys fall back to the defaults, not to
            // the values of the element before.
            Record r;
            if (!(this->*read)(e, r)) return false;
            if (seen && !seen->insert(r.id).second) return fail(twice);
            out.push_back(std::move(r));
        }
        return true;
    }

    bool user(const Value& v, UserRecord& u) {
        if (!v.IsObject()) return fail("a user is not an object");
        auto id = v.FindMember("id");
        if (id == v.MemberEnd() || !uuid(id->value, u.id, "a user's \"id\""))
            return fail("a user has no \"id\"");
        if (!text(v, "name", u.name)) return false;
        auto s = v.FindMember("settings");
        if (s != v.MemberEnd()) {
            if (!s->value.IsObject()) return fail("\"settings\" is not an object");
            if (s->value.MemberCount() > kMaxSettingsPerUser) return fail("too many settings");
            for (auto it = s->value.MemberBegin(); it != s->value.MemberEnd(); ++it) {
                std::string key(it->name.GetString(), it->name.GetStringLength());
                if (key.empty() || key.size() > kMaxTextBytes)
                    return fail("a setting's key path is not valid");
                const Value& e = it->value;
                // The order matters, since IsNumber is also true for integers: 5 becomes an
                // integer, 5.0 a double. An unsigned number beyond the signed 64-bit range also
                // ends up as a double. Null, arrays, objects and overlong strings are refused.
                if (e.IsBool())
                    u.settings[key] = FKValue(e.GetBool());
                else if (e.IsInt64())
                    u.settings[key] = FKValue(static_cast<long long>(e.GetInt64()));
                else if (e.IsNumber())
                    u.settings[key] = FKValue(e.GetDouble());
                else if (e.IsString() && e.GetStringLength() <= kMaxTextBytes)
                    u.settings[key] = FKValue(std::string(e.GetString(), e.GetStringLength()));
                else
                    return fail("setting \"" + key + "\" is not a boolean, number or short text");
            }
        }
        // listeningHistory is optional, so "no history stored" and "an empty history" stay
        // different. The list is built aside and assigned only when the key exists, and writeStore
        // omits the key when there is none.
        if (v.HasMember("listeningHistory")) {
            std::vector<FKUUID> list;
            if (!uuidList(v, "listeningHistory", list)) return false;
            u.listeningHistory = std::move(list);
        }
        return true;
    }

    bool accessory(const Value& v, AccessoryRecord& a) {
        if (!v.IsObject()) return fail("an accessory is not an object");
        auto id = v.FindMember("id");
        if (id == v.MemberEnd() || !uuid(id->value, a.id, "an accessory's \"id\""))
            return fail("an accessory has no \"id\"");
        if (!text(v, "name", a.name)) return false;
        std::string category;
        if (!text(v, "category", category)) return false;
        // A missing category reads as empty text and means Other. An unknown word is an error and
        // not Other, since the next rewrite of the store would otherwise replace that word with
        // "other".
        if (category.empty() || category == "other")
            a.category = AccessoryCategory::Other;
        else if (category == "speaker")
            a.category = AccessoryCategory::Speaker;
        else if (category == "endpoint")
            a.category = AccessoryCategory::Endpoint;
        else
            return fail("unknown accessory category \"" + category + "\"");
        if (!optionalUUID(v, "preferredMediaUser", a.preferredMediaUser)) return false;
        auto t = v.FindMember("preferredUserSelectionType");
        if (t != v.MemberEnd()) {
            if (!t->value.IsInt64())
                return fail("\"preferredUserSelectionType\" is not an integer");
            a.preferredUserSelectionType = t->value.GetInt64();
        }
        return true;
    }

    bool home(const Value& v, HomeRecord& h) {
        if (!v.IsObject()) return fail("a home is not an object");
        auto id = v.FindMember("id");
        if (id == v.MemberEnd() || !uuid(id->value, h.id, "a home's \"id\""))
            return fail("a home has no \"id\"");
        if (!text(v, "name", h.name)) return false;
        auto mu = v.FindMember("multiUserEnabled");
        if (mu != v.MemberEnd()) {
            if (!mu->value.IsBool()) return fail("\"multiUserEnabled\" is not a boolean");
            h.multiUserEnabled = mu->value.GetBool();
        }
        if (!optionalUUID(v, "owner", h.owner)) return false;
        // One set serves both arrays, so an accessory may not reuse the id of a user in the same
        // home. It is local to this call, so the same user id may appear in two different homes.
        std::set<FKUUID> seen;
        return records(v, "users", kMaxUsersPerHome, h.users, &Reader::user, &seen,
                       "a user appears twice in a home") &&
               records(v, "accessories", kMaxAccessoriesPerHome, h.accessories, &Reader::accessory,
                       &seen, "an identifier appears twice in a home");
    }

    bool invitation(const Value& v, InvitationRecord& r) {
        if (!v.IsObject()) return fail("an invitation is not an object");
        auto id = v.FindMember("id");
        if (id == v.MemberEnd() || !uuid(id->value, r.id, "an invitation's \"id\""))
            return fail("an invitation has no \"id\"");
        if (!text(v, "container", r.container, true)) return false;
        if (!optionalUUID(v, "home", r.home)) return false;
        std::string state;
        if (!text(v, "state", state)) return false;
        // A missing or empty state means Pending, while an unknown word is refused just as an
        // unknown category is.
        if (state.empty() || state == "pending")
            r.state = InvitationState::Pending;
        else if (state == "accepted")
            r.state = InvitationState::Accepted;
        else if (state == "declined")
            r.state = InvitationState::Declined;
        else
            return fail("unknown invitation state \"" + state + "\"");
        return true;
    }

    bool store(const Value& v, StoreState& s) {
        if (!v.IsObject()) return fail("the store is not an object");
        auto st = v.FindMember("status");
        if (st != v.MemberEnd()) {
            if (!st->value.IsUint64()) return fail("\"status\" is not an unsigned integer");
            s.status = st->value.GetUint64();
        }
        if (!optionalUUID(v, "currentAccessory", s.currentAccessory)) return false;
        if (!optionalUUID(v, "currentUser", s.currentUser)) return false;
        // Homes must be unique across the store, because StoreState::home returns the first match
        // and a second home with that id could not be reached.
        std::set<FKUUID> homeIDs;
        if (!records(v, "homes", kMaxHomes, s.homes, &Reader::home, &homeIDs,
                     "a home appears twice"))
            return false;
        if (!uuidList(v, "removedPermanently", s.removedPermanently)) return false;
        if (!uuidList(v, "endpoints", s.endpoints)) return false;
        return records(v, "invitations", kMaxListEntries, s.invitations, &Reader::invitation);
    }
};

template <class W>
void writeUUID(W& w, const char* key, const std::optional<FKUUID>& u) {
    if (!u) return;
    w.Key(key);
    w.String(u->UUIDString().c_str());
}

template <class W>
void writeList(W& w, const char* key, const std::vector<FKUUID>& list) {
    w.Key(key);
    w.StartArray();
    for (const auto& u : list) w.String(u.UUIDString().c_str());
    w.EndArray();
}

template <class W>
void writeStore(W& w, const StoreState& s) {
    // Indexed by the enumerators' numeric values, so both tables must follow the order of their
    // enums, and their words must be those Reader accepts. A new enumerator needs an entry here,
    // or the lookup runs past the end.
    static const char* const kCategories[] = {"other", "speaker", "endpoint"};
    static const char* const kStates[] = {"pending", "accepted", "declined"};
    w.StartObject();
    w.Key("status");
    w.Uint64(s.status);
    writeUUID(w, "currentAccessory", s.currentAccessory);
    writeUUID(w, "currentUser", s.currentUser);
    w.Key("homes");
    w.StartArray();
    for (const auto& h : s.homes) {
        w.StartObject();
        w.Key("id");
        w.String(h.id.UUIDString().c_str());
        w.Key("name");
        w.String(h.name.c_str(), rapidjson::SizeType(h.name.size()));
        w.Key("multiUserEnabled");
        w.Bool(h.multiUserEnabled);
        writeUUID(w, "owner", h.owner);
        w.Key("users");
        w.StartArray();
        for (const auto& u : h.users) {
            w.StartObject();
            w.Key("id");
            w.String(u.id.UUIDString().c_str());
            w.Key("name");
            w.String(u.name.c_str(), rapidjson::SizeType(u.name.size()));
            w.Key("settings");
            w.StartObject();
            // The kind stored in the value picks the JSON type. Keys and strings are written with
            // explicit lengths, to match how Reader takes them in.
            for (const auto& [k, v] : u.settings) {
                w.Key(k.c_str(), rapidjson::SizeType(k.size()));
                if (auto b = v.asBool())
                    w.Bool(*b);
                else if (auto i = v.asInt64())
                    w.Int64(*i);
                else if (auto d = v.asDouble())
                    w.Double(*d);
                else if (auto* t = v.asString())
                    w.String(t->c_str(), rapidjson::SizeType(t->size()));
                else
                    w.Null();
            }
            w.EndObject();
            if (u.listeningHistory) writeList(w, "listeningHistory", *u.listeningHistory);
            w.EndObject();
        }
        w.EndArray();
        w.Key("accessories");
        w.StartArray();
        for (const auto& a : h.accessories) {
            w.StartObject();
            w.Key("id");
            w.String(a.id.UUIDString().c_str());
            w.Key("name");
            w.String(a.name.c_str(), rapidjson::SizeType(a.name.size()));
            w.Key("category");
            w.String(kCategories[static_cast<int>(a.category)]);
            writeUUID(w, "preferredMediaUser", a.preferredMediaUser);
            w.Key("preferredUserSelectionType");
            w.Int64(a.preferredUserSelectionType);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    writeList(w, "removedPermanently", s.removedPermanently);
    writeList(w, "endpoints", s.endpoints);
    w.Key("invitations");
    w.StartArray();
    for (const auto& r : s.invitations) {
        w.StartObject();
        w.Key("id");
        w.String(r.id.UUIDString().c_str());
        w.Key("container");
        w.String(r.container.c_str(), rapidjson::SizeType(r.container.size()));
        writeUUID(w, "home", r.home);
        w.Key("state");
        w.String(kStates[static_cast<int>(r.state)]);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

std::string configValue(const char* key) {
    return FKConfigurationValue("/etc/domvar.conf", key);
}

// "/srv/dv/store.json" gives "/srv/dv", and a bare "store.json" gives ".".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Holds the store's lock file for as long as it lives.
class StoreLock {
  public:
    StoreLock() {
        // The lock is taken on a file of its own beside the store, so the store file can be
        // replaced while the lock is held. The directory is created first, because on a new system
        // the lock file is opened before any store exists.
        std::string path = storePath() + ".lock";
        FKFileManager::defaultManager()->createDirectoryAtPath(directoryOf(path), true, 0755);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock waits until the current holder lets go. A signal can interrupt the wait with
        // EINTR, in which case it is tried again.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the lock. O_CLOEXEC keeps it from being inherited across
    // exec, where a child process would hold the lock on.
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool writeText(const std::string& text, FKErrorPtr* error) {
    return FKWriteFileAtomically(storePath(), text.data(), text.size(), 0644, error);
}

// The kind becomes the file name's suffix, so only these two fixed words may reach a path. Null is
// refused before strcmp, which must not be given one.
bool validSecretKind(const char* kind) {
    return kind && (std::strcmp(kind, "token") == 0 || std::strcmp(kind, "accepted") == 0);
}

}  // namespace

// The pointer refers into the homes vector. It becomes invalid when the vector is changed or the
// state goes away, so it should not be kept beyond the current read or change.
const HomeRecord* StoreState::home(const FKUUID& id) const {
    for (const auto& h : homes)
        if (h.id == id) return &h;
    return nullptr;
}

HomeRecord* StoreState::home(const FKUUID& id) {
    for (auto& h : homes)
        if (h.id == id) return &h;
    return nullptr;
}

// Searches all homes and returns the first match. Ids are checked for uniqueness only within a
// home, so the order of homes decides if two of them list the same accessory.
AccessoryRecord* StoreState::accessory(const FKUUID& id) {
    for (auto& h : homes)
        for (auto& a : h.accessories)
            if (a.id == id) return &a;
    return nullptr;
}

// Either a complete state or nothing comes back; on failure the error names the first problem
// found. The size is checked before parsing, so oversized input costs no parsing work.
std::optional<StoreState> parseStore(const char* bytes, size_t length, FKErrorPtr* error) {
    if (length > kMaxStoreBytes) {
        FKSetError(error, malformed("larger than " + std::to_string(kMaxStoreBytes) + " bytes"));
        return std::nullopt;
    }
    FKJsonDocument doc;
    // The iterative parser keeps deeply nested input from using up the call stack. That is why the
    // depth can be checked afterwards, on the finished document.
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(bytes, length);
    if (doc.HasParseError()) {
        FKSetError(error, malformed(std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
                                    " at offset " + std::to_string(doc.GetErrorOffset())));
        return std::nullopt;
    }
    if (!withinDepth(doc, 0)) {
        FKSetError(error, malformed("nested deeper than " + std::to_string(kMaxDepth) + " levels"));
        return std::nullopt;
    }
    StoreState state;
    Reader reader;
    if (!reader.store(doc, state)) {
        FKSetError(error, malformed(reader.problem));
        return std::nullopt;
    }
    return state;
}

// Both forms hold the same content and end in a newline; pretty adds only an indentation of two
// spaces.
std::string serializeStore(const StoreState& state, bool pretty) {
    FKJsonStringBuffer buffer;
    if (pretty) {
        FKJsonPrettyWriter<FKJsonStringBuffer> w(buffer);
        w.SetIndent(' ', 2);
        writeStore(w, state);
    } else {
        FKJsonWriter<FKJsonStringBuffer> w(buffer);
        writeStore(w, state);
    }
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string storePath() {
    std::string configured = configValue("store");
    // A shared store is named by an absolute path of the host; anything else lies below the root.
    if (!configured.empty() && configured.front() == '/' &&
        configured.find("/../") == std::string::npos)
        return configured;
    return FKDevicePath("/var/db/domvar/store.json");
}

// Follows the store, so a configured store at /srv/dv/store.json keeps its invitation secrets in
// /srv/dv/invitations.
std::string invitationsDirectory() {
    return directoryOf(storePath()) + "/invitations";
}

// An unset value and one that is not a UUID both give none.
std::optional<FKUUID> configuredCurrentAccessory() {
    return FKUUID::initWithUUIDString(configValue("current_accessory"));
}

std::optional<FKUUID> configuredCurrentUser() {
    return FKUUID::initWithUUIDString(configValue("current_user"));
}

// Reads without taking the lock. modifyStore relies on this: it calls readStore while holding the
// lock, and a second StoreLock in here would wait for the first one forever.
std::optional<StoreState> readStore(FKErrorPtr* error) {
    FKErrorPtr readError;
    auto data = FKReadFile(storePath(), kMaxStoreBytes, &readError);
    if (!data) {
        // A store that does not exist yet is an empty one, not an error, so the first modifyStore
        // call can create it.
        if (readError && readError->domain() == FKMorvoErrorDomain &&
            readError->code() == FKFileReadNoSuchFileError)
            return StoreState{};
        // Hitting the size limit while reading is reported as a malformed store, with the same
        // words parseStore uses. Other read errors become "unavailable" and carry the cause
        // inside.
        if (readError && readError->code() == FKFileReadTooLargeError) {
            FKSetError(error,
                       malformed("larger than " + std::to_string(kMaxStoreBytes) + " bytes"));
            return std::nullopt;
        }
        FKSetError(error, FKError::make(DVErrorDomain, DVErrorStoreUnavailable,
                                        "The home store cannot be read.", readError));
        return std::nullopt;
    }
    return parseStore(reinterpret_cast<const char*>(data->data()), data->size(), error);
}

bool modifyStore(const std::function<bool(StoreState&)>& change, FKErrorPtr* error,
                 bool replaceMalformed) {
    // Held from the read to the write, so that no other change made through these functions is
    // lost in between. The lock belongs to one open descriptor, so a change callback that calls
    // modifyStore, modifyStoreText or writeStoreText would block on itself.
    StoreLock lock;
    if (!lock.held())
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorStoreUnavailable,
                                               "The home store cannot be locked."));
    FKErrorPtr readError;
    auto state = readStore(&readError);
    if (!state) {
        if (!replaceMalformed) return FKSetError(error, readError);
        state = StoreState{};
    }
    // A callback that returns false leaves the file untouched, whatever it did to its copy of the
    // state, and the caller gets DVErrorNotFound.
    if (!change(*state))
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorNotFound,
                                               "The change does not apply to the home store."));
    // The whole file is rebuilt from the state, so keys that Reader does not know and any hand
    // formatting disappear. modifyStoreText is the way to keep them.
    return writeText(serializeStore(*state), error);
}

// Changes the store as text, keeping its formatting and unknown keys as far as the callback leaves
// them. The callback sets its own error when it returns false.
bool modifyStoreText(const std::function<bool(std::string&, FKErrorPtr*)>& change,
                     FKErrorPtr* error) {
    StoreLock lock;
    if (!lock.held())
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorStoreUnavailable,
                                               "The home store cannot be locked."));
    FKErrorPtr readError;
    auto data = FKReadFile(storePath(), kMaxStoreBytes, &readError);
    // If there is no file the callback starts from the text of an empty store. That text is also
    // built for other read errors, but the check below returns before it is used.
    std::string text =
        data ? std::string(data->begin(), data->end()) : serializeStore(StoreState{});
    if (!data && !(readError && readError->code() == FKFileReadNoSuchFileError))
        return FKSetError(error, readError);
    if (!change(text, error)) return false;
    // The edited text must still parse as a store. Otherwise nothing is written, and the old file
    // stays as it was.
    if (!parseStore(text.data(), text.size(), error)) return false;
    return writeText(text, error);
}

bool writeStoreText(const std::string& text, FKErrorPtr* error, bool unchecked) {
    // Checking needs no lock, as it looks only at the given text, so refused text never makes
    // other writers wait. With unchecked set the text is written as it is, even if readStore will
    // later refuse it.
    if (!unchecked && !parseStore(text.data(), text.size(), error)) return false;
    StoreLock lock;
    if (!lock.held())
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorStoreUnavailable,
                                               "The home store cannot be locked."));
    return writeText(text, error);
}

bool writeSecret(const FKUUID& invitation, const char* kind, const FKData& secret,
                 FKErrorPtr* error) {
    if (!validSecretKind(kind))
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorInvalidArgument,
                                               "Unknown kind of invitation secret."));
    // The secret goes to "<invitation UUID>.<kind>", so an invitation can have a token and an
    // accepted secret side by side. The directory is limited to its owner on each write, even if
    // it existed with a wider mode, and the file gets 0600.
    std::string dir = invitationsDirectory();
    if (!FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0700, error))
        return false;
    ::chmod(dir.c_str(), 0700);
    return FKWriteFileAtomically(dir + "/" + invitation.UUIDString() + "." + kind, secret, 0600,
                                 error);
}

// An unknown kind and an unreadable file both give none, without saying which it was. At most
// 65536 bytes are asked for.
std::optional<FKData> readSecret(const FKUUID& invitation, const char* kind) {
    if (!validSecretKind(kind)) return std::nullopt;
    return FKReadFile(invitationsDirectory() + "/" + invitation.UUIDString() + "." + kind,
                      64 * 1024);
}

}  // namespace domvar
