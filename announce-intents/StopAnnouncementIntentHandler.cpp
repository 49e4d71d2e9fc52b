/*
 * Stops announcement playback for a stop intent and answers with the announcement records held in
 * the shared history for the intent's endpoint. The handler fetches or creates a playback session,
 * sends it the stop command and answers from the command's completion; if there is no session it
 * answers a failure straight away. The session is kept between intents under a mutex. It is let go
 * when its connection breaks, and the next intent then creates another.
 */
#include "StopAnnouncementIntentHandler.h"

#include "HeraldixLog.h"
#include "ReadAnnouncementHistory.h"
#include "Utility.h"

namespace {
constexpr int64_t kCodeSuccess = 3;
constexpr int64_t kCodeFailure = 4;
}  // namespace

// Detaches the delegate so that the session does not report to a handler that is going away.
StopAnnouncementIntentHandler::~StopAnnouncementIntentHandler() {
    if (localPlaybackSession_) localPlaybackSession_->setDelegate({});
}

// Takes the session out under the lock and calls it only after release, so the mutex is not held
// during the call. A second call finds null and does nothing.
void StopAnnouncementIntentHandler::dropSession() {
    std::shared_ptr<HRLocalPlaybackSession> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session.swap(localPlaybackSession_);
    }
    if (session) session->setDelegate({});
}

void StopAnnouncementIntentHandler::connectionInterrupted() {
    dropSession();
}
void StopAnnouncementIntentHandler::connectionInvalidated() {
    dropSession();
}

void StopAnnouncementIntentHandler::handleStopAnnouncement(
    const Intent& intent,
    std::function<void(std::shared_ptr<PUStopAnnouncementIntentResponse>)> completion) {
    const os_log_t log = HXIntentHandlerLog();
    os_log(log, "Received Stop Announcement Intent: %@", intent);
    const auto endpoint = HXEndpointOf(*intent);
    os_log(log, "EndpointID = %s", HXOptionalText(HXEndpointText(*intent)));

    // The answer carries the records the same endpoint's last read confirm offered; a failed or
    // impossible stop is answered as a failure, still with those records.
    auto answer = [log, endpoint, completion = std::move(completion)](int64_t code) {
        // Read when the answer is given, so after a stop the list reflects the history at
        // completion, not at the moment the intent arrived.
        auto records = ReadAnnouncementHistory::shared().readAnnouncementRecords(endpoint);
        os_log(log, "Records in Stop Response: %ld", long(records.size()));
        auto response = PUStopAnnouncementIntentResponse::initWithCode(code, nullptr);
        response->setStoppedAnnouncementRecords(std::move(records));
        completion(response);
    };

    // The endpoint callback runs only if no session is kept, and before this call returns, so
    // capturing by reference is enough.
    auto session = HXKeptPlaybackSession(
        mutex_, localPlaybackSession_, [&] { return endpoint; },
        std::static_pointer_cast<StopAnnouncementIntentHandler>(shared_from_this()));
    if (!session) {
        os_log_error(log, "No local playback session. Nothing was stopped.");
        answer(kCodeFailure);
        return;
    }
    // The answer moves into the completion and must not be used here afterwards. It captures no
    // handler, so the intent is answered even if the handler has gone by then.
    session->sendPlaybackCommand(
        HRPlaybackCommand::stopCommand(), [log, answer = std::move(answer)](FKErrorPtr error) {
            if (error) {
                os_log_error(log, "Stop Announcement failed with error: %s",
                             error->localizedDescription());
            } else {
                os_log(log, "Stop Announcement completed successfully");
            }
            answer(error ? kCodeFailure : kCodeSuccess);
        });
}
