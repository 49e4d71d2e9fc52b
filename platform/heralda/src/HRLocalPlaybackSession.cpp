// Local playback sessions and the tone player, answered from the fixture.

#include "heralda/HRLocalPlaybackSession.h"

#include "Services.h"
#include "heralda/HRTonePlayerService.h"

using namespace heralda_detail;

namespace {

// Common path of both ways to make a session. An unbound session's journal line has no "endpoint"
// member, while a bound one without an identifier writes null there, so the two can be told apart.
std::shared_ptr<HRLocalPlaybackSession> makeSession(bool bound, std::optional<FKUUID> endpoint) {
    auto fixture = currentFixture();
    JournalLine line("HRLocalPlaybackSession.init");
    if (bound) line.uuid("endpoint", endpoint);
    line.write();
    if (behaviour(*fixture, {"HRLocalPlaybackSession.init"}).noClient) return nullptr;
    auto session = std::make_shared<HRLocalPlaybackSession>(bound, endpoint);
    // Registration keeps only a weak pointer, so the session ends with its last outside owner.
    registerClient(session);
    return session;
}

}  // namespace

std::shared_ptr<HRLocalPlaybackSession> HRLocalPlaybackSession::init() {
    return makeSession(false, std::nullopt);
}

std::shared_ptr<HRLocalPlaybackSession> HRLocalPlaybackSession::initWithEndpointIdentifier(
    std::optional<FKUUID> endpoint) {
    return makeSession(true, endpoint);
}

void HRLocalPlaybackSession::setDelegate(std::weak_ptr<HRLocalPlaybackSessionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

// Returns a strong pointer, or null when the delegate is unset or gone, so a caller can use it
// after mutex_ is released.
std::shared_ptr<HRLocalPlaybackSessionDelegate> HRLocalPlaybackSession::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

// Returns a copy of the fixture's "lastPlayed" object, empty when the fixture has none.
FKDictionary HRLocalPlaybackSession::lastPlayedAnnouncementInfo() {
    auto fixture = currentFixture();
    JournalLine("lastPlayedAnnouncementInfo").write();
    return fixture->lastPlayed;
}

// Plays and stops share one call count, as both are journalled under the same name. After play,
// stop, play the second play has number 3 and takes the third entry of "errors".
void HRLocalPlaybackSession::sendPlaybackCommand(const HRPlaybackCommandPtr& command,
                                                 std::function<void(FKErrorPtr)> completion) {
    auto fixture = currentFixture();
    const bool play = command->kind() == HRPlaybackCommand::Play;
    JournalLine line("sendPlaybackCommand");
    line.uuid("endpoint", endpoint_).text("command", play ? "play" : "stop");
    if (play) {
        line.number("options", int64_t(command->options()))
            .texts("identifiers", command->announcementIdentifiers());
    }
    const int64_t n = line.write();
    // The entry for the kind comes first and is used whole, not merged: if it holds only a delay,
    // an error in the general entry doesn't apply to that kind.
    auto b = behaviour(
        *fixture,
        {play ? "sendPlaybackCommand.play" : "sendPlaybackCommand.stop", "sendPlaybackCommand"}, n);
    // Checked only after write(), so that a command without a handler still counts and can set off
    // events.
    if (!completion) return;
    deliver(b, [completion = std::move(completion), error = errorOf(b)] { completion(error); });
}

// The player isn't registered like the clients and sessions, since it has no delegate to tell of
// connection events.
std::shared_ptr<HRTonePlayerService> HRTonePlayerService::init() {
    auto fixture = currentFixture();
    JournalLine("HRTonePlayerService.init").write();
    if (behaviour(*fixture, {"HRTonePlayerService.init"}).noClient) return nullptr;
    return std::make_shared<HRTonePlayerService>();
}

void HRTonePlayerService::playTone(int64_t tone, uint32_t audioSessionID,
                                   const std::optional<FKUUID>& endpointUUID,
                                   std::function<void(FKErrorPtr)> completion) {
    auto fixture = currentFixture();
    const int64_t n = JournalLine("playTone")
                          .number("tone", tone)
                          .number("audioSessionID", audioSessionID)
                          .uuid("endpoint", endpointUUID)
                          .write();
    auto b = behaviour(*fixture, {"playTone"}, n);
    if (!completion) return;
    deliver(b, [completion = std::move(completion), error = errorOf(b)] { completion(error); });
}
