/*
 * Confirm gathers the announcements to offer and stores their records in the shared history under
 * the asking endpoint; handle reads them back from there and has the local playback session play
 * them. Both run as tasks that keep the handler alive. The mutex guards the options, the endpoint
 * and the two clients while tasks and connection callbacks run side by side. Confirm has to come
 * first, since it fills the history and resets the option bits; with no records, handle reports
 * success without playing.
 */
#include "ReadAnnouncementIntentHandler.h"

#include "Async.h"
#include "HeraldixLog.h"
#include "ReadAnnouncementHistory.h"
#include "Utility.h"
#include "heralda/HRConstants.h"
#include "heralda/HRDefaults.h"

namespace {
constexpr int64_t kCodeReady = 1;
constexpr int64_t kCodeSuccess = 3;
constexpr int64_t kCodeFailure = 4;
}  // namespace

// Works without the lock: each task holds a shared pointer to the handler, so none can still be
// running here.
ReadAnnouncementIntentHandler::~ReadAnnouncementIntentHandler() {
    if (announce_) announce_->setDelegate({});
    if (localPlaybackSession_) localPlaybackSession_->setDelegate({});
}

const os_log_t& ReadAnnouncementIntentHandler::logger() {
    std::call_once(loggerMade_, [this] { logger_ = HXIntentHandlerLog(); });
    return logger_;
}

std::optional<FKUUID> ReadAnnouncementIntentHandler::endpointIdentifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endpointIdentifier_;
}

// Takes mutex_ itself, so callers must not hold it; std::mutex is not recursive.
std::optional<FKUUID> ReadAnnouncementIntentHandler::learnEndpoint(
    const PUReadAnnouncementIntent& intent) {
    os_log(logger(), "EndpointID = %s", HXOptionalText(HXEndpointText(intent)));
    auto endpoint = HXEndpointOf(intent);
    std::lock_guard<std::mutex> lock(mutex_);
    endpointIdentifier_ = endpoint;
    return endpoint;
}

// Swapping leaves both members null, so the next confirm makes a new announce client. The
// delegates are cleared after the lock is released, which keeps client calls out from under
// mutex_. A playback already waiting has its own copy of the session.
void ReadAnnouncementIntentHandler::dropClients() {
    std::shared_ptr<HRAnnounce> announce;
    std::shared_ptr<HRLocalPlaybackSession> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        announce.swap(announce_);
        session.swap(localPlaybackSession_);
    }
    if (announce) announce->setDelegate({});
    if (session) session->setDelegate({});
}

void ReadAnnouncementIntentHandler::connectionInterrupted() {
    dropClients();
}
void ReadAnnouncementIntentHandler::connectionInvalidated() {
    dropClients();
}

void ReadAnnouncementIntentHandler::confirmReadAnnouncement(const Intent& intent,
                                                            Completion completion) {
    auto self = std::static_pointer_cast<ReadAnnouncementIntentHandler>(shared_from_this());
    HXRunTask(
        [self, intent, completion = std::move(completion)] { completion(self->confirm(intent)); });
}

void ReadAnnouncementIntentHandler::handleReadAnnouncement(const Intent& intent,
                                                           Completion completion) {
    auto self = std::static_pointer_cast<ReadAnnouncementIntentHandler>(shared_from_this());
    HXRunTask(
        [self, intent, completion = std::move(completion)] { completion(self->handle(intent)); });
}

std::shared_ptr<PUReadAnnouncementIntentResponse> ReadAnnouncementIntentHandler::confirm(
    const Intent& intent) {
    const os_log_t& log = logger();
    std::shared_ptr<HRAnnounce> client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client = announce_;
    }
    // A kept client is reused without learning the endpoint again; after dropClients the member is
    // null and a new client is made.
    if (!client) {
        auto endpoint = learnEndpoint(*intent);
        client = HRAnnounce::initWithEndpointIdentifier(endpoint);
        if (client) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                announce_ = client;
            }
            // Set outside the lock, because the delegate's connection callbacks end in
            // dropClients, which takes mutex_.
            client->setDelegate(
                std::static_pointer_cast<ReadAnnouncementIntentHandler>(shared_from_this()));
        }
    }
    std::vector<HRAnnouncementContextPtr> announcements;
    if (client) announcements = client->unplayedAnnouncements();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A plain assignment, so bits left by an earlier round are cleared and the value starts
        // again at 0x80.
        playbackOptions_ = kOptionsRead;
    }
    os_log(log, "Unheard Announcements (%ld)", long(announcements.size()));
    // With nothing unplayed, the received announcements are offered instead and the options become
    // 0x80 | 0x40 = 0xC0. Without a client the list stays empty, and the answer is still the ready
    // code, with no records.
    if (announcements.empty()) {
        if (client) announcements = client->receivedAnnouncements();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            playbackOptions_ |= kOptionsAllAnnouncements;
        }
        os_log(log, "All Announcements (%ld)", long(announcements.size()));
    }
    PUAnnouncementRecordList records;
    for (const auto& a : announcements) records.push_back(announcementRecordFromAnnouncement(a));
    // The key comes from the intent, as it does in handle, and not from endpointIdentifier_, which
    // is not refreshed when the client is reused. An empty list is stored too, so older records
    // are not played by mistake.
    ReadAnnouncementHistory::shared().setReadAnnouncementRecords(HXEndpointOf(*intent), records);

    auto response = Response::initWithCode(kCodeReady, nullptr);
    // Logged before the records are moved into the response, while their count can still be read.
    os_log(log, "Confirmed Read Announcement Intent with announcement count: %ld",
           long(records.size()));
    response->setAnnouncementRecords(std::move(records));
    return response;
}

std::shared_ptr<PUReadAnnouncementIntentResponse> ReadAnnouncementIntentHandler::handle(
    const Intent& intent) {
    const os_log_t& log = logger();
    os_log(log, "Received Read Announcement Intent: %@", intent);
    const PUAnnouncementRecordList records =
        ReadAnnouncementHistory::shared().readAnnouncementRecords(HXEndpointOf(*intent));
    auto respond = [&records](int64_t code) {
        auto response = Response::initWithCode(code, nullptr);
        response->setAnnouncementRecords(records);
        return response;
    };
    // Nothing to play counts as success, and no session is requested for it.
    if (records.empty()) {
        os_log(log, "No announcements to play back. (%ld)", 0L);
        return respond(kCodeSuccess);
    }
    const bool returnsImmediately =
        HRDefaults::sharedInstance()->boolForDefault(HRDefaultPlaybackStatusReturnsImmediately);

    std::vector<std::string> identifiers;
    HRPlaybackOptions options;
    // In a car the command names every record, with a blank for a missing identifier, and uses the
    // options as confirm left them. Elsewhere it names at most the start identifier and adds 0x20:
    // 0x80 becomes 0xA0, and 0xC0 becomes 0xE0.
    if (intent->_idiom == PUDeviceIdiomCar) {
        os_log(log, "Requesting playback (Autolume) for announcements (%ld)", long(records.size()));
        for (const auto& r : records) identifiers.push_back(r->identifier().value_or(""));
        std::lock_guard<std::mutex> lock(mutex_);
        options = playbackOptions_;
    } else {
        os_log(log, "Requesting playback for announcements (%ld)", long(records.size()));
        if (intent->startAnnouncementIdentifier)
            identifiers.push_back(*intent->startAnnouncementIdentifier);
        std::lock_guard<std::mutex> lock(mutex_);
        playbackOptions_ |= kOptionsNotCar;
        options = playbackOptions_;
    }

    auto session = HXKeptPlaybackSession(
        mutex_, localPlaybackSession_, [&] { return learnEndpoint(*intent); },
        std::static_pointer_cast<ReadAnnouncementIntentHandler>(shared_from_this()));
    // Without a session nothing can play: that is a failure, in either mode.
    if (!session) {
        os_log_error(log, "No local playback session. Nothing was played.");
        return respond(kCodeFailure);
    }
    auto command = HRPlaybackCommand::playCommandWithOptions(options, identifiers);
    // The answer goes out before playback ends, so the later result code is dropped and a playback
    // error shows up only in the log. The new task holds the handler until playback is over.
    if (returnsImmediately) {
        os_log(log, "Not waiting for playback to complete. Returning success early.");
        auto self = std::static_pointer_cast<ReadAnnouncementIntentHandler>(shared_from_this());
        HXRunTask([self, command] { (void)self->runPlaybackCommand(command); });
        return respond(kCodeSuccess);
    }
    return respond(runPlaybackCommand(command));
}

int64_t ReadAnnouncementIntentHandler::runPlaybackCommand(const HRPlaybackCommandPtr& command) {
    const os_log_t& log = logger();
    std::shared_ptr<HRLocalPlaybackSession> session;
    {
        // Read again here because a lost connection may have cleared the member since handle
        // checked its session. The local copy keeps the session alive during the wait.
        std::lock_guard<std::mutex> lock(mutex_);
        session = localPlaybackSession_;
    }
    if (!session) {
        os_log_error(log, "No local playback session. Nothing was played.");
        return kCodeFailure;
    }
    HXAwaiter<FKErrorPtr> done;
    session->sendPlaybackCommand(command, done.callback());
    // Blocks this worker until the session calls back; a null error means that playback completed.
    FKErrorPtr error = done.wait();
    if (!error) {
        os_log(log, "Playback Completed");
        return kCodeSuccess;
    }
    os_log_error(log, "Playback Error: %{public}s", error->localizedDescription());
    return responseCodeForPlaybackError(error);
}
