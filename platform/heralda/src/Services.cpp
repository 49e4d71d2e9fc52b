/*
 * Answers framework calls from a JSON fixture and records them in a journal. A call takes a
 * snapshot with currentFixture, writes its JournalLine, asks behaviour for the error, delay or
 * hold that applies, and passes its callback to deliver. Writing comes before asking where errors
 * vary by call, because write() returns the number that selects the error; it also sets off
 * connection events that are due. One process-wide State holds the snapshot, call counts, clients
 * and held callbacks.
 */
#include "Services.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileSignature.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "heralda/HRAnnounce.h"
#include "heralda/HRConstants.h"
#include "heralda/HRLocalPlaybackSession.h"
#include "heralda/HeraldaTesting.h"
#include "system/Dispatch.h"
#include "system/Log.h"

const char* const HRErrorDomain = "HRErrorDomain";
const char* const HRDefaultPlaybackStatusReturnsImmediately =
    "HRDefaultPlaybackStatusReturnsImmediately";
const char* const HRAnnouncementInfoAnnouncementIDKey = "HRAnnouncementInfoAnnouncementIDKey";
const char* const HRDefaultsSuiteName = "com.korvane.Heralda";
const char* const HRDaemonUp = "com.korvane.heralda.daemon-up";

std::string HeraldaTestingFixturePath() {
    return FKDevicePath("/var/db/heralda/fixture.json");
}
std::string HeraldaTestingJournalPath() {
    return FKDevicePath("/var/db/heralda/journal.jsonl");
}

namespace heralda_detail {

namespace {

// 4 << 20 is 4194304 bytes. A larger fixture isn't read at all, and its empty text then fails to
// parse.
constexpr size_t kMaxFixture = 4 << 20;

const os_log_t& log() {
    static os_log_t l = os_log_create("com.korvane.Heralda", "fixture");
    return l;
}

using rapidjson::Value;

// Elements that aren't strings are dropped, so ["Hall", 3, "Bath"] gives two names; a value that
// isn't an array gives none.
std::vector<std::string> stringList(const Value& v) {
    std::vector<std::string> out;
    if (!v.IsArray()) return out;
    for (const auto& e : v.GetArray())
        if (e.IsString()) out.emplace_back(e.GetString(), e.GetStringLength());
    return out;
}

// A missing member and one of another type both give nullopt. The value passed must be a JSON
// object, as FindMember requires one.
std::optional<std::string> optionalString(const Value& object, const char* key) {
    auto m = object.FindMember(key);
    if (m == object.MemberEnd() || !m->value.IsString()) return std::nullopt;
    return std::string(m->value.GetString(), m->value.GetStringLength());
}

// The fallback also stands in for a member of the wrong type, such as "yes" or 1.
bool boolMember(const Value& object, const char* key, bool fallback) {
    auto m = object.FindMember(key);
    return m != object.MemberEnd() && m->value.IsBool() ? m->value.GetBool() : fallback;
}

FKValue valueOf(const Value& v) {
    if (v.IsString()) return FKValue(std::string(v.GetString(), v.GetStringLength()));
    if (v.IsBool()) return FKValue(v.GetBool());
    // Has to come before IsNumber, which is true for integers too: 3 stays an integer, while 3.5
    // and integers beyond 64 signed bits become doubles.
    if (v.IsInt64()) return FKValue(static_cast<long long>(v.GetInt64()));
    if (v.IsNumber()) return FKValue(v.GetDouble());
    if (v.IsArray()) {
        FKArray a;
        for (const auto& e : v.GetArray()) a.push_back(valueOf(e));
        return FKValue(std::move(a));
    }
    if (v.IsObject()) {
        FKDictionary d;
        for (const auto& m : v.GetObject())
            d[std::string(m.name.GetString(), m.name.GetStringLength())] = valueOf(m.value);
        return FKValue(std::move(d));
    }
    return FKValue::null();
}

// Fails only when the text isn't a JSON object, setting *error and returning null. Below that
// level it is lenient: sections and elements of the wrong type are skipped and the rest is kept.
std::shared_ptr<Fixture> parseFixture(const std::string& text, std::string* error) {
    FKJsonDocument d;
    // The iterative parser keeps its state on the heap instead of recursing, so deep nesting
    // doesn't use up the thread's stack while parsing.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject()) {
        *error = "the fixture is not a JSON object";
        return nullptr;
    }
    auto f = std::make_shared<Fixture>();
    if (auto m = d.FindMember("homes"); m != d.MemberEnd() && m->value.IsArray()) {
        for (const auto& h : m->value.GetArray()) {
            if (!h.IsObject()) continue;
            Home home;
            home.name = optionalString(h, "name").value_or("");
            if (auto r = h.FindMember("rooms"); r != h.MemberEnd())
                home.rooms = stringList(r->value);
            if (auto z = h.FindMember("zones"); z != h.MemberEnd())
                home.zones = stringList(z->value);
            // With both flags left out, a home has announcements enabled for accessories but not
            // for users.
            home.announceAccessory = boolMember(h, "announceAccessory", true);
            home.announceUser = boolMember(h, "announceUser", false);
            f->homes.push_back(std::move(home));
        }
    }
    if (auto m = d.FindMember("endpoints"); m != d.MemberEnd() && m->value.IsObject()) {
        for (const auto& e : m->value.GetObject()) {
            std::string key(e.name.GetString(), e.name.GetStringLength());
            // Rewrites a UUID key as UUIDString() spells it, the form that isEndpointWithUUID
            // looks up. Keys that aren't UUIDs, such as "default", stay as they are.
            if (auto u = FKUUID::initWithUUIDString(key)) key = u->UUIDString();
            if (e.value.IsObject())
                if (auto room = optionalString(e.value, "room")) f->endpointRooms[key] = *room;
        }
    }
    if (auto m = d.FindMember("announcements"); m != d.MemberEnd() && m->value.IsArray()) {
        for (const auto& a : m->value.GetArray()) {
            if (!a.IsObject()) continue;
            auto ann = std::make_shared<HRAnnouncementContext>();
            ann->announcementID = optionalString(a, "announcementID");
            ann->homeName = optionalString(a, "homeName");
            if (auto dur = a.FindMember("audioFileDuration");
                dur != a.MemberEnd() && dur->value.IsNumber())
                ann->audioFileDuration = dur->value.GetDouble();
            if (auto c = a.FindMember("context"); c != a.MemberEnd() && c->value.IsObject()) {
                auto context = std::make_shared<HRHomeContext>();
                context->setHomeName(optionalString(c->value, "homeName").value_or(""));
                if (auto z = c->value.FindMember("zoneNames"); z != c->value.MemberEnd())
                    context->setZoneNames(stringList(z->value));
                if (auto r = c->value.FindMember("roomNames"); r != c->value.MemberEnd())
                    context->setRoomNames(stringList(r->value));
                ann->homeContext = context;
            }
            // Must stay paired with the next push: unplayedAnnouncements uses one index for both
            // lists. Elements that aren't objects were skipped before either.
            f->unplayed.push_back(boolMember(a, "unplayed", false));
            f->announcements.push_back(std::move(ann));
        }
    }
    if (auto m = d.FindMember("lastPlayed"); m != d.MemberEnd() && m->value.IsObject()) {
        // Kept in a named variable because asDictionary returns a pointer to the dictionary, which
        // must outlive the copy below.
        const FKValue info = valueOf(m->value);
        if (const FKDictionary* dict = info.asDictionary()) f->lastPlayed = *dict;
    }
    if (auto m = d.FindMember("calls"); m != d.MemberEnd() && m->value.IsObject()) {
        for (const auto& c : m->value.GetObject()) {
            if (!c.value.IsObject()) continue;
            CallBehaviour b;
            if (auto e = c.value.FindMember("error");
                e != c.value.MemberEnd() && e->value.IsInt64())
                b.error = e->value.GetInt64();
            // An entry that isn't an integer becomes 0, meaning no error, instead of being
            // dropped, so later entries keep their call numbers: in [1009, null, 1012] the third
            // call still fails with 1012.
            if (auto e = c.value.FindMember("errors");
                e != c.value.MemberEnd() && e->value.IsArray())
                for (const auto& code : e->value.GetArray())
                    b.errors.push_back(code.IsInt64() ? code.GetInt64() : 0);
            b.errorDescription = optionalString(c.value, "description").value_or("");
            // Seconds, held between 0 and 600: -5 becomes 0 and 900 becomes 600.
            if (auto e = c.value.FindMember("delay");
                e != c.value.MemberEnd() && e->value.IsNumber())
                b.delay = std::max(0.0, std::min(e->value.GetDouble(), 600.0));
            b.hold = boolMember(c.value, "hold", false);
            b.noClient = boolMember(c.value, "noClient", false);
            f->calls[std::string(c.name.GetString(), c.name.GetStringLength())] = b;
        }
    }
    if (auto m = d.FindMember("events"); m != d.MemberEnd() && m->value.IsArray()) {
        for (const auto& e : m->value.GetArray()) {
            if (!e.IsObject()) continue;
            Fixture::Event event;
            event.after = optionalString(e, "after").value_or("");
            if (auto c = e.FindMember("count"); c != e.MemberEnd() && c->value.IsInt64())
                event.count = c->value.GetInt64();
            // Any other value, or none, makes the event an interruption.
            event.invalidate = optionalString(e, "event").value_or("") == "invalidated";
            f->events.push_back(std::move(event));
        }
    }
    if (auto m = d.FindMember("sendResultDestination"); m != d.MemberEnd() && m->value.IsObject()) {
        const Value& v = m->value;
        int64_t type = 0;
        if (auto t = v.FindMember("type"); t != v.MemberEnd() && t->value.IsInt64())
            type = t->value.GetInt64();
        FKValue home;
        if (auto h = v.FindMember("homeObject"); h != v.MemberEnd()) home = valueOf(h->value);
        auto list = [&](const char* key) {
            FKArray a;
            if (auto l = v.FindMember(key); l != v.MemberEnd() && l->value.IsArray())
                for (const auto& e : l->value.GetArray()) a.push_back(valueOf(e));
            return a;
        };
        f->sendResultDestination = std::make_shared<const HRAnnouncementDestination>(
            type, home, list("zoneObjects"), list("roomObjects"), std::nullopt);
    }
    return f;
}

// Shared by all framework objects in the process. The first mutex guards everything but the
// journal file, which has its own so that appending a line doesn't hold up readers of the fixture.
// The two are never held together.
struct State {
    std::mutex mutex;
    // Signature of the fixture file last read (a missing file's when there was none).
    FKFileSignature file;
    // Starts as an empty fixture, so currentFixture never returns null.
    std::shared_ptr<const Fixture> fixture = std::make_shared<Fixture>();
    std::map<std::string, int64_t> callCounts;
    // Weak pointers, so that being listed here doesn't keep a client alive.
    std::vector<std::weak_ptr<HRAnnounce>> announceClients;
    std::vector<std::weak_ptr<HRLocalPlaybackSession>> sessions;
    std::vector<std::function<void()>> held;
    std::mutex journalMutex;
};

State& state() {
    static FKNoDestroy<State> s;  // framework threads may outlive main
    return s.get();
}

}  // namespace

// Parses the file again only when its signature differs from the last one read. A caller's
// snapshot stays valid and unchanged after a newer one replaces it, so a call should keep using
// the one it took.
std::shared_ptr<const Fixture> currentFixture() {
    State& s = state();
    const std::string path = HeraldaTestingFixturePath();
    struct stat st;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (::stat(path.c_str(), &st) != 0) {
        // Replaces the snapshot only on the first call after a file has vanished; later calls
        // share that empty fixture. Clearing the signature makes a file that reappears count as
        // new.
        if (s.file.exists) s.fixture = std::make_shared<Fixture>();
        s.file = {};
        return s.fixture;
    }
    const FKFileSignature file = FKFileSignature::of(st);
    if (file == s.file) return s.fixture;
    // A new fixture starts the per-name call counts afresh.
    s.callCounts.clear();
    // Stored before reading, so a file that fails to parse is logged once and not retried until it
    // changes.
    s.file = file;
    std::string text, error;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && size_t(st.st_size) <= kMaxFixture) {
        char buffer[8192];
        ssize_t n;
        // The size is checked again while reading because the file may have grown since stat.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFixture)
            text.append(buffer, size_t(n));
    }
    if (fd >= 0) ::close(fd);
    auto parsed = parseFixture(text, &error);
    if (!parsed) {
        os_log_error(log(), "Ignoring the fixture %{public}s: %{public}s", path, error);
        parsed = std::make_shared<Fixture>();
    }
    s.fixture = parsed;
    return s.fixture;
}

// Takes the first name that has an entry, so callers list the most specific name first. Call
// numbers start at 1 and index "errors"; beyond its end, "error" applies. With error 1010 and
// errors [1009, 0], call 1 fails with 1009, call 2 succeeds and call 3 onwards fails with 1010.
CallBehaviour behaviour(const Fixture& fixture, std::initializer_list<const char*> names,
                        int64_t callNumber) {
    for (const char* name : names) {
        auto it = fixture.calls.find(name);
        if (it == fixture.calls.end()) continue;
        // A copy, because the error is changed for this one call while the fixture is shared and
        // const.
        CallBehaviour b = it->second;
        if (callNumber >= 1 && size_t(callNumber) <= b.errors.size()) {
            const int64_t code = b.errors[size_t(callNumber - 1)];
            b.error = code ? std::optional<int64_t>(code) : std::nullopt;
        }
        return b;
    }
    return {};
}

// Null means success. Without a description in the fixture the text is built from the code, as in
// "The announcement services failed (1009)".
FKErrorPtr errorOf(const CallBehaviour& b) {
    if (!b.error) return nullptr;
    std::string description = b.errorDescription.empty() ? "The announcement services failed (" +
                                                               std::to_string(*b.error) + ")"
                                                         : b.errorDescription;
    return FKError::make(HRErrorDomain, *b.error, description);
}

// Opens the JSON object, which stays open for the chained members until write() closes it. Write
// each line exactly once, after its last member.
JournalLine::JournalLine(const char* call) : call_(call), writer_(buffer_) {
    writer_.StartObject();
    writer_.Key("call");
    writer_.String(call);
}

// A missing value is written as null, so the member is still there and differs from an empty
// string.
JournalLine& JournalLine::text(const char* key, const std::optional<std::string>& value) {
    writer_.Key(key);
    if (value)
        writer_.String(value->data(), rapidjson::SizeType(value->size()));
    else
        writer_.Null();
    return *this;
}

JournalLine& JournalLine::uuid(const char* key, const std::optional<FKUUID>& value) {
    return text(key, value ? std::optional<std::string>(value->UUIDString()) : std::nullopt);
}

JournalLine& JournalLine::number(const char* key, int64_t value) {
    writer_.Key(key);
    writer_.Int64(value);
    return *this;
}

JournalLine& JournalLine::texts(const char* key, const std::vector<std::string>& values) {
    writer_.Key(key);
    writer_.StartArray();
    for (const auto& v : values) writer_.String(v.data(), rapidjson::SizeType(v.size()));
    writer_.EndArray();
    return *this;
}

// Writes a nested object whose members depend on the type: a reply names only the announcement it
// answers, any other type its home, zones and rooms.
JournalLine& JournalLine::destination(const char* key, const HRAnnouncementDestination& d) {
    writer_.Key(key);
    writer_.StartObject();
    writer_.Key("type");
    writer_.Int64(d.type());
    // Objects that aren't strings become null, so the lists keep their length and order.
    auto write = [&](const FKValue& v) {
        if (const std::string* s = v.asString())
            writer_.String(s->data(), rapidjson::SizeType(s->size()));
        else
            writer_.Null();
    };
    if (d.type() == HRAnnouncementDestinationTypeReply) {
        text("replyToAnnouncementIdentifier", d.replyToAnnouncementIdentifier());
    } else {
        writer_.Key("homeName");
        write(d.homeObject());
        writer_.Key("zoneNames");
        writer_.StartArray();
        for (const auto& z : d.zoneObjects()) write(z);
        writer_.EndArray();
        writer_.Key("roomNames");
        writer_.StartArray();
        for (const auto& r : d.roomObjects()) write(r);
        writer_.EndArray();
    }
    writer_.EndObject();
    return *this;
}

// Appends the line, counts the call and reports the events tied to that count, then returns the
// count. Delegates run on the calling thread, before the caller's own callback is scheduled.
int64_t JournalLine::write() {
    writer_.EndObject();
    const std::string_view line(buffer_.GetString(), buffer_.GetSize());
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.journalMutex);
        FKAppendLine(HeraldaTestingJournalPath(), line);
    }
    // Comes before counting because a changed fixture clears the counts; the first call that sees
    // it then has number 1. It locks the state mutex itself, so that must not be held here.
    auto fixture = currentFixture();
    int64_t count;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        count = ++s.callCounts[call_];
    }
    // An event with "after": "prewarm" and "count": 2 fires on the second prewarm only. The state
    // mutex is free again by now, as reportConnectionEvent takes it.
    for (const auto& e : fixture->events)
        if (e.after == call_ && e.count == count) reportConnectionEvent(e.invalidate);
    return count;
}

// Never runs the callback itself, so callers needn't expect it before their call returns. A hold
// outranks a delay: a held callback waits for releaseHeld, whatever its delay.
void deliver(const CallBehaviour& b, std::function<void()> callback) {
    if (b.hold) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.held.push_back(std::move(callback));
        return;
    }
    auto queue = dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    if (b.delay > 0) {
        // From seconds to nanoseconds: 0.5 becomes 500000000.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(b.delay * 1e9)), queue,
                       std::move(callback));
    } else {
        dispatch_async(queue, std::move(callback));
    }
}

void registerClient(const std::shared_ptr<HRAnnounce>& client) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Drops clients that are gone, so the list doesn't grow with every client ever made.
    std::erase_if(s.announceClients, [](const auto& w) { return w.expired(); });
    s.announceClients.push_back(client);
}

void registerClient(const std::shared_ptr<HRLocalPlaybackSession>& client) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::erase_if(s.sessions, [](const auto& w) { return w.expired(); });
    s.sessions.push_back(client);
}

// Collects the delegates under the lock and calls them after releasing it, because a delegate may
// call the framework again, which takes the same mutex. The strong pointers keep them alive
// meanwhile. A delegate set on two clients is told twice.
void reportConnectionEvent(bool invalidate) {
    State& s = state();
    std::vector<std::shared_ptr<HRAnnounceClientDelegate>> delegates;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& w : s.announceClients)
            if (auto c = w.lock())
                if (auto d = c->delegate()) delegates.push_back(d);
        for (const auto& w : s.sessions)
            if (auto c = w.lock())
                if (auto d = c->delegate()) delegates.push_back(d);
    }
    for (const auto& d : delegates) {
        if (invalidate)
            d->connectionInvalidated();
        else
            d->connectionInterrupted();
    }
}

// Swaps the list out under the lock and runs it afterwards on the calling thread, in the order
// held. A callback may therefore call the framework; whatever gets held during the run waits for
// the next release.
void releaseHeld() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        held.swap(state().held);
    }
    for (auto& h : held) h();
}

// Ignores case only, so "kitchen" equals "Kitchen" but a differing space makes another name.
bool sameName(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace heralda_detail

// Reads the file on each call, so it also returns lines that were there before this process
// started.
std::vector<std::string> HeraldaTestingJournal() {
    return FKReadLines(HeraldaTestingJournalPath());
}

void HeraldaTestingInterruptConnections() {
    heralda_detail::reportConnectionEvent(false);
}
void HeraldaTestingInvalidateConnections() {
    heralda_detail::reportConnectionEvent(true);
}
void HeraldaTestingReleaseHeldCallbacks() {
    heralda_detail::releaseHeld();
}
