// A test-only driver of the record layer: on its own device root (the first argument, which
// becomes NERITH_ROOT) it runs a JSON list of operations (a file named by the second argument) one
// after another and prints each answer as one JSON line: {"op": ..., "ok": ..., "result": ...,
// "domain": ..., "code": ..., "message": ...}. Background events (a requested data refresh, an
// invitation written) are printed as {"event": ...} lines. As a home owner's device it can also
// serve invitations that member devices write into a shared directory.
//
// Invitation files hold the share URL and its invitation token (0600, in a 0700 directory);
// the token is never printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+MediaService.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "CatalogueFixture.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "cirrak/CRError.h"
#include "cirrak/CRShare.h"
#include "cirrak/CirrakTesting.h"
#include "fundra/FKFileManager.h"
#include "fundra/RapidJson.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"

namespace {

// How long a driver waits for another process or a held operation: generous, since the devices of
// a test start and run side by side on a loaded machine.
constexpr auto kWaitLimit = std::chrono::seconds(60);

using Writer = FKJsonWriter<FKJsonStringBuffer>;
// Held only while a finished line is printed, so answers from the driver thread and events from
// callback threads cannot mix within a line.
std::mutex gOutput;

// Prints one JSON object as one line. The object is already open when `body` runs, so `body` must
// write complete key and value pairs. It runs before the lock is taken, so a slow body does not
// hold up other output.
void emit(const std::function<void(Writer&)>& body) {
    FKJsonStringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    body(w);
    w.EndObject();
    std::lock_guard<std::mutex> lock(gOutput);
    std::fprintf(stdout, "%s\n", buffer.GetString());
    // A reader on a pipe gets each line at once, and nothing is left in the buffer for the `_Exit`
    // in main, which need not flush it.
    std::fflush(stdout);
}

// Adds the error keys to the object the caller has open. A null error adds nothing, so an answer
// without "domain" carried no error.
void writeError(Writer& w, const FKErrorPtr& error) {
    if (!error) return;
    w.Key("domain");
    w.String(error->domain().c_str());
    w.Key("code");
    w.Int64(error->code());
    w.Key("message");
    // The string stored under PVUserInfoErrorStringKey wins; the localized description is used
    // when that entry is absent or is not a string.
    auto it = error->userInfo().find(PVUserInfoErrorStringKey);
    std::string message = it != error->userInfo().end() && it->second.asString()
                              ? *it->second.asString()
                              : error->localizedDescription();
    w.String(message.c_str());
    // For a partial failure only the codes are listed, in the order of the item map and without
    // the item names: one item with a null error and one with code 7 give 0 and 7.
    if (auto partial = CRPartialErrorsOf(error)) {
        w.Key("items");
        w.StartArray();
        for (const auto& [item, e] : partial->items) w.Int64(e ? e->code() : 0);
        w.EndArray();
    }
}

// A value that one callback hands to the waiting driver thread (bounded wait).
template <class T>
class Answer {
  public:
    // The first value wins. A callback that fires twice cannot change an answer that the driver
    // may already have read.
    void set(T v) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!value_) value_ = std::move(v);
        cv_.notify_all();
    }
    // The predicate is tested before sleeping, so a value set before this call is returned at
    // once. The result is a copy, so asking again gives the same value; after the wait limit it is
    // empty.
    std::optional<T> get() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, kWaitLimit, [&] { return value_.has_value(); });
        return value_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// Yields the fallback for a missing key and also for a value of another type: "count": 5 read as
// text gives the fallback, not "5". `op` must be a JSON object, as FindMember requires.
std::string text(const rapidjson::Value& op, const char* key, const std::string& fallback = {}) {
    auto it = op.FindMember(key);
    return it != op.MemberEnd() && it->value.IsString() ? it->value.GetString() : fallback;
}
// Only a literal true counts; 1 and "true" read as false, the same as a missing key.
bool flag(const rapidjson::Value& op, const char* key) {
    auto it = op.FindMember(key);
    return it != op.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}
// Accepts integers that fit 64 bits. 2.0 is parsed as a double and so gives the fallback.
int64_t number(const rapidjson::Value& op, const char* key, int64_t fallback = 0) {
    auto it = op.FindMember(key);
    return it != op.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : fallback;
}

// Writes to a temporary name and renames it, so a process polling for `path` finds either no new
// file or a complete one. The temporary name "x.invitation.tmp" has the extension ".tmp", which
// makes the "serve" loop pass over it.
bool writeSecretFile(const std::string& path, const std::string& contents) {
    std::filesystem::path p(path);
    std::error_code ec;
    // An error here is not examined: if the directory is still missing, the open below fails and
    // the function returns false.
    std::filesystem::create_directories(p.parent_path(), ec);
    ::chmod(p.parent_path().c_str(), 0700);
    std::string tmp = path + ".tmp";
    // O_TRUNC empties a temporary file that an interrupted run left behind, so none of its bytes
    // end up in the new file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok =
        ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ::close(fd);
    // After a failed or short write the rename is skipped and whatever stood at `path` before
    // stays as it was.
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Writes an invitation for the share's non-owner participant that holds a clear token.
bool writeInvitation(const std::string& path, const CRSharePtr& share) {
    // Stops at the first participant that qualifies. The file has two lines, URL and then token,
    // and acceptInvitationFile reads them back in that order.
    for (const auto& p : share->participants())
        if (p && p->role() != CRShareParticipantRoleOwner && !p->invitationToken().empty())
            return writeSecretFile(path, share->URL() + "\n" + p->invitationToken() + "\n");
    return false;
}

// What the record layer asks about the home is answered from the last "home" operation, and what
// it requests is turned into printed events and counts. `mu_` guards the home, the invitation
// directory and the counts, because the calls can come from threads other than the driver's.
class DriverEnvironment : public PVDCloudEnvironment {
  public:
    // Empty until the first "home" operation has run. The caller gets a copy, so a later "home"
    // does not change a value already handed out.
    std::optional<Home> currentHome() override {
        std::lock_guard<std::mutex> lock(mu_);
        return home_;
    }
    // No refresh is carried out; the request is only printed and counted.
    void startDataRefresh(PVDDataRefreshReason reason, double delay) override {
        emit([&](Writer& w) {
            w.Key("event");
            w.String("refresh");
            w.Key("reason");
            w.Int64(reason);
            w.Key("delay");
            w.Double(delay);
        });
        // Counted after printing, so once awaitEvents returns, the lines it waited for are already
        // out.
        noteEvent("refresh");
    }
    // Stands in for the home framework's establish call: the invitation goes to the owner's
    // devices through the shared invitation directory.
    void shareRecordWithOwner(const Home&, const CRSharePtr& share,
                              std::function<void(FKErrorPtr)> completion) override {
        // The directory is copied so that the lock is free during the file work and before
        // noteEvent, which locks the same non-recursive mutex and would otherwise deadlock.
        std::string dir;
        {
            std::lock_guard<std::mutex> lock(mu_);
            dir = invitations_;
        }
        // The file is named after the share's zone: directory "/d" and zone "z" give
        // "/d/z.invitation", and a later invitation for that zone replaces the earlier one. With
        // no directory configured the attempt fails and nothing is written.
        bool ok = share && !dir.empty() &&
                  writeInvitation(dir + "/" + share->recordID().zoneID().zoneName() + ".invitation",
                                  share);
        emit([&](Writer& w) {
            w.Key("event");
            w.String("invitation");
            w.Key("ok");
            w.Bool(ok);
        });
        // A failed attempt is counted too, so waiting for "invitation" shows that the attempt
        // ended; its outcome is the "ok" of the event line. The completion runs only after this.
        noteEvent("invitation");
        if (completion)
            completion(ok ? nullptr : FKError::errorWithDomain(PVErrorDomain, PVErrorNotAvailable));
    }
    // Waits (bounded) until `count` events named `event` have been printed by this process: work
    // that an operation leaves running in the background (a share saved again, then its
    // invitation written) still ends before the driver exits.
    bool awaitEvents(const std::string& event, size_t count) {
        // Counts run from the start of the process and are not reset, so waiting for a second
        // refresh needs `count` 2 even after a first wait. A name not seen yet counts as 0.
        std::unique_lock<std::mutex> lock(mu_);
        return eventsChanged_.wait_for(lock, kWaitLimit, [&] { return events_[event] >= count; });
    }
    // Replaces both values under one lock; the event counts carry on unchanged.
    void set(Home home, std::string invitations) {
        std::lock_guard<std::mutex> lock(mu_);
        home_ = std::move(home);
        invitations_ = std::move(invitations);
    }

  private:
    // Must be called without `mu_` held. It wakes all waiters, as each may be waiting for a
    // different name or count.
    void noteEvent(const std::string& event) {
        std::lock_guard<std::mutex> lock(mu_);
        ++events_[event];
        eventsChanged_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable eventsChanged_;
    std::map<std::string, size_t> events_;
    std::optional<Home> home_;
    std::string invitations_;
};

// Anything but "shared", including a missing or misspelt "db", selects the private database.
CRDatabasePtr databaseOf(const rapidjson::Value& op) {
    return text(op, "db", "private") == "shared" ? PVDCirrakContainer()->sharedCloudDatabase()
                                                 : PVDCirrakContainer()->privateCloudDatabase();
}

// Accepts one invitation and blocks through both steps: fetch the share's metadata with URL and
// token, then accept the share. Null means accepted. Each step has its own wait limit, so a call
// can last about twice 60 seconds.
FKErrorPtr acceptInvitationFile(const std::string& path) {
    auto data = FKReadFile(path, 4096);
    if (!data) return FKError::errorWithDomain(PVErrorDomain, PVErrorInvalidArgument);
    std::istringstream in(std::string(data->begin(), data->end()));
    std::string url, token;
    std::getline(in, url);
    std::getline(in, token);
    Answer<std::pair<CRShareMetadataPtr, FKErrorPtr>> metadata;
    fetchShareMetadataForShareURL(PVDCirrakContainer(), url, token,
                                  [&](CRShareMetadataPtr m, FKErrorPtr e) {
                                      metadata.set({m, e});
                                  });
    auto m = metadata.get();
    // Two failures are told apart: no answer in time becomes an internal error, while an answer
    // without metadata passes on the error that came with it.
    if (!m || !m->first) return m ? m->second : CRMakeError(CRErrorInternalError, "no answer");
    Answer<FKErrorPtr> accepted;
    // The returned share decides: when there is one, an error delivered beside it is dropped.
    acceptShareWithShareMetadata(
        PVDCirrakContainer(), m->first,
        [&](CRSharePtr share, FKErrorPtr e) { accepted.set(share ? nullptr : e); });
    auto a = accepted.get();
    // The outer optional tells whether an answer came at all; a null pointer inside it means
    // success.
    return a ? *a : CRMakeError(CRErrorInternalError, "no answer");
}

// Runs operations one at a time on the calling thread. `run` prints a single answer for each, and
// `perform` fills in its parts. What outlives one operation here is the environment and the zone
// request started by "zoneAsync".
class Driver {
  public:
    // The environment is installed before the first operation, so even the first call into the
    // record layer finds it. Its home is still empty until a "home" operation sets one.
    Driver() : environment_(std::make_shared<DriverEnvironment>()) {
        PVDCloudEnvironment::setCurrent(environment_);
    }

    // `ok` starts as true, so operations that never assign it, such as "home" or "clearFaults",
    // answer true. The "result" key appears only when `perform` set a writer.
    void run(const rapidjson::Value& op) {
        std::string name = text(op, "op");
        FKErrorPtr error;
        bool ok = true;
        std::function<void(Writer&)> result;
        // `result` is called after `perform` has returned, so writers made there must capture by
        // value; a reference to one of its locals would dangle.
        perform(name, op, ok, error, result);
        emit([&](Writer& w) {
            w.Key("op");
            w.String(name.c_str());
            w.Key("ok");
            w.Bool(ok);
            if (result) {
                w.Key("result");
                result(w);
            }
            writeError(w, error);
        });
    }

  private:
    // Waits for the answer and touches `error` only on a timeout. The value returned then is a
    // default T, for example a pair of null pointers, so callers holding a pair copy its error
    // only if `error` is still null and thereby keep the timeout error.
    template <class T>
    static T await(Answer<T>& answer, FKErrorPtr& error) {
        auto v = answer.get();
        if (!v) error = CRMakeError(CRErrorInternalError, "no answer in time");
        return v ? *v : T{};
    }

    // Picks the operation by name and fills the output parameters, which `run` sets up afresh for
    // each call. Errors are reported through them, so the operations after a failed one still run.
    void perform(const std::string& name, const rapidjson::Value& op, bool& ok, FKErrorPtr& error,
                 std::function<void(Writer&)>& result) {
        std::string home = text(op, "home"), user = text(op, "user");
        if (name == "home") {
            PVDCloudEnvironment::Home h;
            // An identifier that does not parse leaves the default one in place, and unparsable
            // users are skipped below. Since `h` is new each time, nothing carries over from an
            // earlier "home".
            if (auto id = FKUUID::initWithUUIDString(home)) h.identifier = *id;
            h.currentUserIsOwner = flag(op, "owner");
            if (auto it = op.FindMember("users"); it != op.MemberEnd() && it->value.IsArray())
                for (const auto& u : it->value.GetArray())
                    if (u.IsString())
                        if (auto id = FKUUID::initWithUUIDString(u.GetString()))
                            h.users.insert(*id);
            environment_->set(h, text(op, "invitations"));
        } else if (name == "catalogue") {
            std::vector<std::shared_ptr<PVPublicDBInfo>> entries;
            if (auto it = op.FindMember("entries"); it != op.MemberEnd() && it->value.IsArray())
                for (const auto& e : it->value.GetArray()) {
                    auto info = PVPublicDBInfo::initWithServiceName(text(e, "name"), text(e, "id"));
                    // An entry that cannot be built is left out and the others are still stored.
                    if (!info) continue;
                    info->setBundleIDS({text(e, "bundle")});
                    entries.push_back(std::move(info));
                }
            // Every call creates a further public zone, its name ending in the process id and a
            // running number (process 812 gives "-812-1", then "-812-2"), and points the manager
            // at it. `ok` reports only whether the defaults took the list.
            ok = storeCatalogue(entries);
        } else if (name == "zone") {
            Answer<std::pair<CRRecordZonePtr, FKErrorPtr>> a;
            fetchRecordZoneFor(databaseOf(op), home, user,
                               PVDFetchCRDataOptions::make(flag(op, "create"), false),
                               [&](CRRecordZonePtr z, FKErrorPtr e) {
                                   a.set({z, e});
                               });
            auto [zone, e] = await(a, error);
            if (!error) error = e;
            // The zone alone decides `ok`; without one the result is an empty string.
            ok = zone != nullptr;
            std::string zoneName = zone ? zone->zoneID().zoneName() : "";
            result = [zoneName](Writer& w) { w.String(zoneName.c_str()); };
        } else if (name == "zones") {
            // The zones apart from the default one; with "count", listed again (bounded) until
            // they are that many, for a change another chain of this process makes meanwhile.
            auto db = databaseOf(op);
            // `created` is in seconds since the reference date; 0 stands for a zone with no
            // creation date in its placeholder data.
            struct Row {
                std::string zone, user;
                double created;
            };
            auto list = [&] {
                Answer<std::pair<std::vector<CRRecordZonePtr>, FKErrorPtr>> a;
                db->fetchAllRecordZones([&a](std::vector<CRRecordZonePtr> z, FKErrorPtr e) {
                    a.set({std::move(z), std::move(e)});
                });
                // Cleared on each try, so that an error from an earlier listing does not stay in
                // the answer after a later one worked.
                error = nullptr;
                auto [zones, e] = await(a, error);
                if (!error) error = e;
                std::vector<Row> rows;
                for (const auto& z : zones) {
                    if (z->zoneID().zoneName() == CRRecordZoneDefaultName) continue;
                    // Not reported: a zone whose placeholder data lacks the entries still gets a
                    // row, with an empty user and 0 as its date.
                    FKErrorPtr placeholderError;
                    auto data = _fetchPlaceholderRecordData(db, z->zoneID(), &placeholderError);
                    auto u = data.find(PVHomeParticipantHomeUserIdentifier);
                    auto c = data.find(kPlaceholderRecordCreationDate);
                    rows.push_back(
                        {z->zoneID().zoneName(),
                         u != data.end() && u->second.asString() ? *u->second.asString() : "",
                         c != data.end() && c->second.asDate()
                             ? c->second.asDate()->timeIntervalSinceReferenceDate()
                             : 0});
                }
                return rows;
            };
            std::vector<Row> rows = list();
            // -1 marks a missing "count", which leaves 0 usable as a real wish: wait until no zone
            // but the default is left. The deadline is checked between listings, so a slow listing
            // can run past it.
            if (auto wanted = number(op, "count", -1); wanted >= 0) {
                auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
                while (rows.size() != static_cast<size_t>(wanted) &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    rows = list();
                }
                ok = rows.size() == static_cast<size_t>(wanted);
            }
            result = [rows](Writer& w) {
                w.StartArray();
                for (const auto& r : rows) {
                    w.StartObject();
                    w.Key("zone");
                    w.String(r.zone.c_str());
                    w.Key("user");
                    w.String(r.user.c_str());
                    w.Key("created");
                    w.Double(r.created);
                    w.EndObject();
                }
                w.EndArray();
            };
        } else if (name == "add") {
            auto service = MediaService::initWithMediaServiceIdentifier(text(op, "service"));
            if (service) service->setAccountName(text(op, "account"));
            std::vector<PVDSetupTarget> targets;
            // A target needs both identifiers. If either does not parse, the list stays empty and
            // the call is still made with it.
            if (auto h = FKUUID::initWithUUIDString(home))
                if (auto u = FKUUID::initWithUUIDString(user)) targets.emplace_back(*h, *u);
            Answer<std::pair<bool, FKErrorPtr>> a;
            addMediaService(PVDCirrakContainer()->privateCloudDatabase(), service, targets, nullptr,
                            [&](bool done, FKErrorPtr e) {
                                a.set({done, e});
                            });
            auto [done, e] = await(a, error);
            ok = done;
            if (!error) error = e;
        } else if (name == "setDefault" || name == "remove") {
            auto service = MediaService::initWithMediaServiceIdentifier(text(op, "service"));
            Answer<std::pair<bool, FKErrorPtr>> a;
            // Both calls report in the same form, and only one of them runs, so a single
            // completion and answer serve for either name.
            auto completion = [&](bool done, FKErrorPtr e) { a.set({done, e}); };
            auto db = PVDCirrakContainer()->privateCloudDatabase();
            if (name == "setDefault")
                updateDefaultMediaService(db, service, PVDMakeAccessUserInfo(home, user),
                                          completion);
            else
                removeMediaService(db, service, PVDMakeAccessUserInfo(home, user), completion);
            auto [done, e] = await(a, error);
            ok = done;
            if (!error) error = e;
        } else if (name == "refresh") {
            Answer<FKErrorPtr> a;
            refreshDatabase(databaseOf(op), nullptr, [&](FKErrorPtr e) { a.set(e); });
            error = await(a, error);
            ok = error == nullptr;
        } else if (name == "cache") {
            auto cache = PVDStoredRecordCache(*databaseOf(op));
            result = [cache](Writer& w) {
                w.StartArray();
                for (const auto& e : cache) {
                    // Five fields joined by single spaces: record type, service id, account name,
                    // home user id, zone name. An entry without a service leaves two fields empty,
                    // which shows as three spaces in a row after the record type.
                    std::string line =
                        e->recordType() + " " +
                        (e->service() ? e->service()->serviceID().UUIDString() : "") + " " +
                        (e->service() ? e->service()->accountName() : "") + " " +
                        e->homeUserID().UUIDString() + " " + e->recordZoneName();
                    w.String(line.c_str());
                }
                w.EndArray();
            };
        } else if (name == "share") {
            // The member shares the zone of (home, user) with another account, read-write.
            Answer<std::pair<CRRecordZonePtr, FKErrorPtr>> z;
            auto db = PVDCirrakContainer()->privateCloudDatabase();
            fetchRecordZoneFor(db, home, user, nullptr, [&](CRRecordZonePtr zone, FKErrorPtr e) {
                z.set({zone, e});
            });
            auto [zone, e] = await(z, error);
            // The share is built from the zone's id, so without a zone there is nothing to save or
            // to invite to, and the operation ends here.
            if (!zone) {
                ok = false;
                if (!error) error = e;
                return;
            }
            auto share = CRShare::initWithRecordZoneID(zone->zoneID());
            auto participant = CRShareParticipant::participantWithUserRecordName(
                CirrakTesting::userRecordName(text(op, "participant")));
            participant->setPermission(CRShareParticipantPermissionReadWrite);
            share->addParticipant(participant);
            Answer<std::pair<CRRecordPtr, FKErrorPtr>> s;
            db->saveRecord(share, [&](CRRecordPtr r, FKErrorPtr se) { s.set({r, se}); });
            auto [saved, saveError] = await(s, error);
            // The invitation is written from the share that the save handed back, not from the
            // local one. The cast gives null if the save returned no record or one of another
            // type, and `ok` is then false.
            auto savedShare = std::dynamic_pointer_cast<CRShare>(saved);
            ok = savedShare && writeInvitation(text(op, "invitation"), savedShare);
            // Only the save's error is kept: if the save worked but the invitation could not be
            // written, the answer has `ok` false and no error keys.
            if (!error) error = saveError;
        } else if (name == "accept") {
            error = acceptInvitationFile(text(op, "invitation"));
            ok = error == nullptr;
        } else if (name == "serve") {
            // Accepts the invitations that arrive in the directory, up to `count`.
            std::string dir = text(op, "dir");
            // By default one invitation within 20 seconds; "timeout" is in seconds and replaces
            // the usual wait limit here.
            int64_t wanted = number(op, "count", 1), accepted = 0;
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(number(op, "timeout", 20));
            while (accepted < wanted && std::chrono::steady_clock::now() < deadline) {
                // With an error code the iterator of a missing directory is simply empty instead
                // of throwing, so serving can start before a member device has created the
                // directory.
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                    if (entry.path().extension() != ".invitation") continue;
                    error = acceptInvitationFile(entry.path().string());
                    // Removed whether or not it was accepted, so a bad invitation is not tried on
                    // every pass and a good one is not counted twice.
                    std::filesystem::remove(entry.path(), ec);
                    if (!error) ++accepted;
                }
                if (accepted < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ok = accepted == wanted;
            result = [accepted](Writer& w) { w.Int64(accepted); };
        } else if (name == "fault") {
            // Missing numbers become 0 and missing texts empty. The scope is different: it is
            // assigned only when given, so otherwise the rule keeps its own default.
            cirrak::FaultRule rule;
            rule.kind = text(op, "kind");
            rule.code = number(op, "code");
            rule.itemCode = number(op, "item");
            rule.zone = text(op, "zone");
            rule.nth = number(op, "nth");
            rule.hold = flag(op, "hold");
            if (auto it = op.FindMember("scope"); it != op.MemberEnd() && it->value.IsInt64())
                rule.scope = it->value.GetInt64();
            ok = CirrakTesting::addFaultRule(rule) > 0;
        } else if (name == "clearFaults") {
            CirrakTesting::removeFaultRules();
        } else if (name == "loseIdentity") {
            ok = CirrakTesting::loseIdentity(text(op, "account"));
        } else if (name == "journal") {
            // Enabling and clearing come before the entries are read, so with "clear" the answer
            // holds only what was recorded after the clearing. Reading first and clearing later
            // takes two operations.
            if (flag(op, "enable")) CirrakTesting::setJournalEnabled(true);
            if (flag(op, "clear")) CirrakTesting::clearJournal();
            std::string kind = text(op, "kind");
            auto entries = CirrakTesting::journal();
            std::string device = text(op, "device");
            result = [entries, kind, device](Writer& w) {
                w.StartArray();
                for (const auto& e : entries) {
                    // An empty filter lets everything through; when both are given, an entry must
                    // match both.
                    if (!kind.empty() && e.kind != kind) continue;
                    if (!device.empty() && e.device != device) continue;
                    w.StartObject();
                    w.Key("kind");
                    w.String(e.kind.c_str());
                    w.Key("scope");
                    w.Int64(e.scope);
                    w.Key("zones");
                    w.String(e.zones.c_str());
                    w.Key("records");
                    w.String(e.records.c_str());
                    w.Key("flags");
                    w.String(e.flags.c_str());
                    w.EndObject();
                }
                w.EndArray();
            };
        } else if (name == "awaitEvents") {
            ok = environment_->awaitEvents(text(op, "event"),
                                           static_cast<size_t>(number(op, "count", 1)));
        } else if (name == "awaitRecovery") {
            // Until `started` recoveries have begun in this process and none is running.
            auto started = static_cast<size_t>(number(op, "started", 1));
            // Both conditions are needed: "none running" is also true before the first recovery
            // has begun, and the count alone says nothing about the end.
            auto done = [&] {
                return PVDRecoveriesStarted() >= started && PVDZonesUnderRecovery().empty();
            };
            auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ok = done();
            // The count is read again and may be higher than the number asked for.
            size_t count = PVDRecoveriesStarted();
            result = [count](Writer& w) { w.Uint64(count); };
        } else if (name == "zoneAsync") {
            // The answer lives on the heap and the callback holds its own reference, because this
            // operation returns before the zone arrives. A second "zoneAsync" replaces `pending_`,
            // while the first callback still fills the answer it was given.
            pending_ = std::make_shared<Answer<std::pair<CRRecordZonePtr, FKErrorPtr>>>();
            auto pending = pending_;
            fetchRecordZoneFor(databaseOf(op), home, user, PVDFetchCRDataOptions::make(true, false),
                               [pending](CRRecordZonePtr z, FKErrorPtr e) {
                                   pending->set({z, e});
                               });
        } else if (name == "awaitZone") {
            // With no "zoneAsync" before it, the operation fails at once, without an error.
            // `pending_` is kept afterwards, so the same zone can be awaited again.
            if (!pending_) return void(ok = false);
            auto [zone, e] = await(*pending_, error);
            if (!error) error = e;
            ok = zone != nullptr;
            std::string zoneName = zone ? zone->zoneID().zoneName() : "";
            result = [zoneName](Writer& w) { w.String(zoneName.c_str()); };
        } else if (name == "awaitHeld") {
            auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
            auto wanted = static_cast<size_t>(number(op, "count", 1));
            while (CirrakTesting::heldOperationCount() < wanted &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Read once more after the loop, which may have ended by the deadline; more held
            // operations than asked for also count as success.
            ok = CirrakTesting::heldOperationCount() >= wanted;
        } else if (name == "releaseHeld") {
            CirrakTesting::releaseHeldOperations();
        } else if (name == "touch") {
            // Goes through the same temporary file and rename, so a "waitFile" in another process
            // that sees the path finds its content complete. The two together let drivers wait for
            // one another.
            ok = writeSecretFile(text(op, "path"), "1\n");
        } else if (name == "waitFile") {
            auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
            while (!std::filesystem::exists(text(op, "path")) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ok = std::filesystem::exists(text(op, "path"));
        } else {
            ok = false;
            // An unknown name is reported in its own answer line and does not stop the run.
            error = FKError::make(PVErrorDomain, PVErrorInvalidArgument, "unknown operation");
        }
    }

    std::shared_ptr<DriverEnvironment> environment_;
    // Null until the first "zoneAsync".
    std::shared_ptr<Answer<std::pair<CRRecordZonePtr, FKErrorPtr>>> pending_;
};

}  // namespace

// Returns 2 when the arguments or the operations file cannot be used. Otherwise the exit status is
// 0 even if operations failed, so a caller has to check "ok" on the printed lines.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: provisad_cloud_driver <device root> <operations.json>\n");
        return 2;
    }
    ::setenv("NERITH_ROOT", argv[1], 1);
    std::ifstream in(argv[2]);
    std::stringstream buffer;
    buffer << in.rdbuf();
    FKJsonDocument doc;
    doc.Parse(buffer.str().c_str());
    // A file that cannot be opened leaves the text empty, which is a parse error, so it ends here
    // as well.
    if (doc.HasParseError() || !doc.IsArray()) {
        std::fprintf(stderr, "Error: the operations must be a JSON array\n");
        return 2;
    }
    // Created after NERITH_ROOT is set, so what the driver sets up already runs with this device's
    // root in the environment.
    Driver driver;
    // Operations run in the order of the array. An element that is not an object is skipped
    // without an answer line, so there can be fewer answers than elements.
    for (const auto& op : doc.GetArray())
        if (op.IsObject()) driver.run(op);
    // Let background chains that the operations started finish their log lines.
    PVDCloudEnvironment::setCurrent(nullptr);
    std::fflush(stdout);
    // Ends the process without running destructors or exit handlers, so background threads still
    // at work do not meet statics that are being destroyed.
    std::_Exit(0);
}
