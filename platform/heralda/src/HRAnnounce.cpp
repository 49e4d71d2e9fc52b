// The announcement client, answered from the fixture.

#include "heralda/HRAnnounce.h"

#include <algorithm>

#include "Services.h"

using namespace heralda_detail;

// The attempt is journalled before the fixture can refuse it, so a null result still leaves a
// line. A client that is made gets registered, which lets connection events reach its delegate.
std::shared_ptr<HRAnnounce> HRAnnounce::initWithEndpointIdentifier(std::optional<FKUUID> endpoint) {
    auto fixture = currentFixture();
    JournalLine("HRAnnounce.init").uuid("endpoint", endpoint).write();
    if (behaviour(*fixture, {"HRAnnounce.init"}).noClient) return nullptr;
    auto client = std::make_shared<HRAnnounce>(endpoint);
    registerClient(client);
    return client;
}

void HRAnnounce::setDelegate(std::weak_ptr<HRAnnounceDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

// Locks the weak pointer into a strong one, so the delegate lives as long as the caller holds the
// result; null once it is gone. reportConnectionEvent calls this with the state mutex held, so
// nothing under mutex_ may take that mutex.
std::shared_ptr<HRAnnounceDelegate> HRAnnounce::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

// The number returned by write() picks the entry of the fixture's "errors" list: with [1009, 0]
// the first prewarm fails with 1009 and the second succeeds. A call without a handler is
// journalled and counted too.
void HRAnnounce::prewarmWithHandler(std::function<void(FKErrorPtr)> handler) {
    const int64_t n = JournalLine("prewarm").uuid("endpoint", endpoint_).write();
    auto b = behaviour(*currentFixture(), {"prewarm"}, n);
    if (!handler) return;
    deliver(b, [handler = std::move(handler), error = errorOf(b)] { handler(error); });
}

// Replies with null when no announcement has the identifier; when several share it, the last in
// the fixture wins. The reply has no error argument, so only the delay and hold of the fixture's
// entry have an effect. It must be callable, as it is not checked.
void HRAnnounce::announcementForID(const std::string& identifier,
                                   std::function<void(HRAnnouncementContextPtr)> reply) {
    auto fixture = currentFixture();
    JournalLine("announcementForID").text("identifier", identifier).write();
    HRAnnouncementContextPtr found;
    for (const auto& a : fixture->announcements)
        if (a->announcementID == identifier) found = a;
    deliver(behaviour(*fixture, {"announcementForID"}),
            [reply = std::move(reply), found] { reply(found); });
}

std::vector<std::string> HRAnnounce::homeNamesForContext(const HRHomeContext& context) {
    auto fixture = currentFixture();
    JournalLine("homeNamesForContext")
        .text("homeName", context.homeName())
        .texts("zoneNames", context.zoneNames())
        .texts("roomNames", context.roomNames())
        .write();
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return sameName(n, name); });
    };
    // The homes that hold every room and zone of the context; of those, the ones with the
    // context's home name when any has it.
    std::vector<std::string> fitting, named;
    // Rooms and zones are conditions that must all hold, compared without regard to case. A
    // context without either fits every home.
    for (const auto& home : fixture->homes) {
        bool fits = true;
        for (const auto& room : context.roomNames()) fits = fits && has(home.rooms, room);
        for (const auto& zone : context.zoneNames()) fits = fits && has(home.zones, zone);
        if (!fits) continue;
        fitting.push_back(home.name);
        // The empty check matters because a home without a name in the fixture is stored under an
        // empty one and would otherwise match a context that names no home.
        if (!context.homeName().empty() && sameName(context.homeName(), home.name))
            named.push_back(home.name);
    }
    // The home name narrows the result but never empties it: if homes A and B fit, the name "b"
    // gives only B, while "C" gives both.
    return named.empty() ? fitting : named;
}

bool HRAnnounce::isEndpointWithUUID(const std::optional<FKUUID>& endpoint,
                                    const std::string& roomName) {
    auto fixture = currentFixture();
    JournalLine("isEndpointWithUUID").uuid("endpoint", endpoint).text("room", roomName).write();
    // A missing endpoint is looked up as "default". Other keys match because parseFixture stored
    // them in the spelling of UUIDString(). An endpoint the fixture doesn't list is in no room.
    auto it = fixture->endpointRooms.find(endpoint ? endpoint->UUIDString() : "default");
    return it != fixture->endpointRooms.end() && sameName(it->second, roomName);
}

namespace {

// The first home with the name decides and an unknown home answers false. With announceAccessory
// false and announceUser true, the result is exactly orUser.
bool announceEnabled(const Fixture& fixture, const std::string& homeName, bool orUser) {
    for (const auto& home : fixture.homes)
        if (sameName(home.name, homeName))
            return home.announceAccessory || (orUser && home.announceUser);
    return false;
}

}  // namespace

bool HRAnnounce::isAnnounceEnabledForAnyAccessoryInHome(const std::string& homeName) {
    auto fixture = currentFixture();
    JournalLine("isAnnounceEnabledForAnyAccessoryInHome").text("home", homeName).write();
    return announceEnabled(*fixture, homeName, false);
}

bool HRAnnounce::isAnnounceEnabledForAnyAccessoryOrUserInHome(const std::string& homeName) {
    auto fixture = currentFixture();
    JournalLine("isAnnounceEnabledForAnyAccessoryOrUserInHome").text("home", homeName).write();
    return announceEnabled(*fixture, homeName, true);
}

std::shared_ptr<HRHomeContext> HRAnnounce::contextFromAnnouncement(
    const HRAnnouncementContextPtr& announcement) {
    JournalLine("contextFromAnnouncement")
        .text("announcementID", announcement ? announcement->announcementID : std::nullopt)
        .write();
    if (!announcement || !announcement->homeContext) return nullptr;
    // A copy, so that the caller's setters don't change the context that the announcement holds.
    return std::make_shared<HRHomeContext>(*announcement->homeContext);
}

std::vector<HRAnnouncementContextPtr> HRAnnounce::unplayedAnnouncements() {
    auto fixture = currentFixture();
    JournalLine("unplayedAnnouncements").uuid("endpoint", endpoint_).write();
    std::vector<HRAnnouncementContextPtr> out;
    // The unplayed flags run parallel to the announcements, index by index; parseFixture adds to
    // both together.
    for (size_t i = 0; i < fixture->announcements.size(); ++i)
        if (fixture->unplayed[i]) out.push_back(fixture->announcements[i]);
    return out;
}

std::vector<HRAnnouncementContextPtr> HRAnnounce::receivedAnnouncements() {
    auto fixture = currentFixture();
    JournalLine("receivedAnnouncements").uuid("endpoint", endpoint_).write();
    return fixture->announcements;
}

// Journals the request, then completes with either a result or an error, the other being null.
// Request, content and completion must be present, as none is checked.
void HRAnnounce::sendRequest(
    const HRAnnouncementRequestPtr& request,
    std::function<void(HRAnnouncementSendResultPtr, FKErrorPtr)> completion) {
    auto fixture = currentFixture();
    const auto& content = request->content();
    JournalLine line("sendRequest");
    line.uuid("endpoint", endpoint_)
        .text("audioFileURL", content->audioFileURL())
        .text("transcription", content->transcription())
        .uuid("endpointIdentifier", content->endpointIdentifier())
        .uuid("domvarUserIdentifier", content->domvarUserIdentifier());
    // The line is a named object because this member is optional; it has to be added before
    // write() closes the JSON object.
    if (request->destination()) line.destination("destination", *request->destination());
    auto b = behaviour(*fixture, {"sendRequest"}, line.write());
    FKErrorPtr error = errorOf(b);
    HRAnnouncementSendResultPtr result;
    if (!error) {
        result = std::make_shared<const HRAnnouncementSendResult>(
            fixture->sendResultDestination ? fixture->sendResultDestination
                                           : request->destination());
    }
    deliver(b, [completion = std::move(completion), result, error] { completion(result, error); });
}
