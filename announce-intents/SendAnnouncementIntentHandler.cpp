// The send handler itself, its announcement client and the announcement resolution.

#include "SendAnnouncementIntentHandler.h"

#include "Async.h"
#include "HeraldixLog.h"
#include "Utility.h"

namespace {
// Exclusive limit: a recording of exactly this length already needs confirmation. The integer
// below is the same limit for the log's integer format, so change the two together.
constexpr double kMaximumSpeechSeconds = 60.0;
constexpr int kMaximumSpeechSecondsShown = 60;
}  // namespace

using AnnouncementResult = PUSendAnnouncementAnnouncementResolutionResult;

// Detaches the delegate so that the client does not report connection events to a handler that is
// going away.
SendAnnouncementIntentHandler::~SendAnnouncementIntentHandler() {
    if (announce_) announce_->setDelegate({});
}

const os_log_t& SendAnnouncementIntentHandler::logger() {
    // Operations may ask for the logger from several tasks at once. call_once lets one of them
    // fill the field, and the others wait for it.
    std::call_once(loggerMade_, [this] { logger_ = HXIntentHandlerLog(); });
    return logger_;
}

// Returns the kept client or makes one from this intent's endpoint. A kept client is returned
// whatever endpoint a later intent carries, until dropClient clears it. A failed creation is not
// remembered, so the next call tries again.
std::shared_ptr<HRAnnounce> SendAnnouncementIntentHandler::announce(
    const PUSendAnnouncementIntent& intent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (announce_) return announce_;
    }
    os_log(logger(), "EndpointID = %s", HXOptionalText(HXEndpointText(intent)));
    // Made without holding the lock, so other tasks are not held up. Two tasks can therefore both
    // get here, and the second check below keeps the first client stored.
    auto client = HRAnnounce::initWithEndpointIdentifier(HXEndpointOf(intent));
    if (!client) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (announce_) return announce_;  // another task made one meanwhile
        announce_ = client;
    }
    // Only the client that was stored gets a delegate. It is set after the lock is released,
    // because the delegate's callbacks lead to dropClient, which takes the same non-recursive
    // mutex.
    client->setDelegate(
        std::dynamic_pointer_cast<SendAnnouncementIntentHandler>(shared_from_this()));
    return client;
}

// Takes the client out under the lock and detaches it outside. A repeated call finds null and does
// nothing. Operations already running keep their own pointer, and the next announce() makes a new
// client.
void SendAnnouncementIntentHandler::dropClient() {
    std::shared_ptr<HRAnnounce> client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client.swap(announce_);
    }
    if (client) client->setDelegate({});
}

// An interruption is handled like an invalidation: the client is replaced, not reused.
void SendAnnouncementIntentHandler::connectionInterrupted() {
    dropClient();
}
void SendAnnouncementIntentHandler::connectionInvalidated() {
    dropClient();
}

void SendAnnouncementIntentHandler::prewarm(const std::shared_ptr<HRAnnounce>& client) {
    if (!client) return;
    // A weak pointer, so that a pending prewarm does not keep the handler alive. If the handler is
    // gone when the reply comes, the outcome is not logged.
    std::weak_ptr<PUExtension> weak = weak_from_this();
    client->prewarmWithHandler([weak](FKErrorPtr error) {
        auto self = std::static_pointer_cast<SendAnnouncementIntentHandler>(weak.lock());
        if (!self) return;
        if (!error)
            os_log(self->logger(), "Prewarm Completed");
        else
            os_log_error(self->logger(), "Prewarm Completed with Error %{public}s",
                         error->localizedDescription());
    });
}

// Describes the intent for the log. Of the transcription it gives only the presence and the
// length, not the text.
std::string SendAnnouncementIntentHandler::sendIntentDescription(
    const PUSendAnnouncementIntent& intent) {
    const auto& a = intent.announcement;
    size_t characters = 0;
    if (a && a->speechDataTranscription) {
        // Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. For
        // the bytes C3 A9, C3 counts and A9 does not, so the length is 1.
        for (unsigned char c : *a->speechDataTranscription) characters += (c & 0xC0) != 0x80;
    }
    return "Intent Identifier: " + HXOptionalText(intent.identifier) + "\nRecipients: " +
           PUHomeFilterListDescription(intent.recipients.value_or(PUHomeFilterList{})) +
           "\nAnnouncement Identifier: " + HXOptionalText(a ? a->identifier : std::nullopt) +
           "\nIs Reply: " + (intent.isReply.value_or(false) ? "true" : "false") +
           "\nSpeech Data URL: " + HXOptionalText(a ? a->speechDataURL : std::nullopt) +
           "\nTranscription: " + (a && a->speechDataTranscription ? "true" : "false") +
           ", Length (" + std::to_string(characters) + ")" +
           "\nEndpointID: " + HXOptionalText(intent._endpointId);
}

void SendAnnouncementIntentHandler::resolveAnnouncementForSendAnnouncement(
    const Intent& intent, std::function<void(AnnouncementResult::Ptr)> completion) {
    auto self = std::static_pointer_cast<SendAnnouncementIntentHandler>(shared_from_this());
    HXRunTask([self, intent, completion = std::move(completion)] {
        completion(self->resolveAnnouncement(intent));
    });
}

// Checks in order that there is an announcement, that a reply's target exists, and that the audio
// is present, readable and short enough. The first check that fails decides the answer.
AnnouncementResult::Ptr SendAnnouncementIntentHandler::resolveAnnouncement(const Intent& intent) {
    const os_log_t& log = logger();
    os_log(log, "Resolving Announcement: %s", sendIntentDescription(*intent));
    os_log(log, "Endpoint %s", HXEndpointText(*intent).value_or(""));
    // Comes before the checks, so the connection is already warming up even when the answer is
    // that a value is needed.
    auto client = announce(*intent);
    prewarm(client);

    const auto& announcement = intent->announcement;
    if (!announcement) {
        os_log(log, "Announcement is empty. Needs value.");
        return AnnouncementResult::needsValue();
    }
    if (intent->isReply.value_or(false)) {
        const auto& id = announcement->identifier;
        if (!id || id->empty()) {
            os_log_error(log, "Announcement Identifier is empty for reply");
            return AnnouncementResult::unsupportedForReason(1);
        }
        HRAnnouncementContextPtr found;
        // Without a client nothing is found, and the reply is refused for the same reason as an
        // unknown identifier.
        if (client) {
            HXAwaiter<HRAnnouncementContextPtr> reply;
            client->announcementForID(*id, reply.callback());
            found = reply.wait();
        }
        if (!found) {
            os_log_error(log, "Could not find reply-to announcement: %s", *id);
            return AnnouncementResult::unsupportedForReason(1);
        }
    }
    if (!announcement->speechDataURL) {
        os_log_error(log, "Resolving Announcement failed for no Speech Data URL.");
        return AnnouncementResult::needsValue();
    }
    HXAudioDuration duration = audioDurationOfURL(*announcement->speechDataURL);
    // Must be tested before the length: on an error the seconds are 0.0, which would pass as a
    // short recording.
    if (duration.error) {
        os_log_error(log, "Failed to retrieve duration %{public}s",
                     duration.error->localizedDescription());
        return AnnouncementResult::unsupported();
    }
    os_log(log, "Speech Data Length: %{public}f", duration.seconds);
    // 59.9 seconds succeeds at once, while 60.0 goes on to the confirmation below.
    if (duration.seconds < kMaximumSpeechSeconds)
        return AnnouncementResult::successWithResolvedAnnouncement(announcement);
    os_log(log, "Speech Data Length Exceeds Maximum (%{public}d seconds). Requires Confirmation.",
           kMaximumSpeechSecondsShown);
    return AnnouncementResult::confirmationRequiredWithAnnouncementToConfirm(announcement, 1);
}
