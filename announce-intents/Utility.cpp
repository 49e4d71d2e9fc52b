/*
 * Turns errors, intents and announcements into the values that the intent handlers work with, and
 * looks up the user and the audio length for them. The two lookups start an asynchronous call,
 * pass its callback to an HXAwaiter and block until the reply arrives, so they belong in a task
 * that may wait. Failures come back as values: an empty optional, a null pointer or an error field
 * that the caller has to test.
 */
#include "Utility.h"

#include "Async.h"
#include "HLMultiUserConnection+Heraldix.h"
#include "HeraldixLog.h"
#include "avidra/VDURLAsset.h"
#include "helpora/HLMultiUserConnection.h"
#include "timbrel/TBTime.h"

namespace {
constexpr int64_t kEntityType = 1;
constexpr int64_t kDeviceType = 0x25;
}  // namespace

// Several errors can share a code: 1009 and 1015 both give 6. A null error is treated as code 0
// and, like an unlisted code, gives 4.
int64_t responseCodeForSendError(const FKErrorPtr& error) {
    switch (error ? error->code() : 0) {
        case 1009:
        case 1015:
            return 6;
        case 1017:
            return 8;
        case 1031:
            return 7;
        case 1032:
            return 12;
        case 1033:
            return 10;
        case 1034:
        case 1049:
            return 9;
        case 1035:
            return 11;
        case 1043:
            return 13;
        case 1047:
            return 14;
        default:
            return 4;
    }
}

// Error 1027 gives 3, the code the handlers use for success. A null error gives 4, so this is
// meant for a playback that did report an error.
int64_t responseCodeForPlaybackError(const FKErrorPtr& error) {
    return error && error->code() == 1027 ? 3 : 4;
}

// A part that is absent becomes a null phrase, while an empty string still becomes a phrase.
// homeContextFromRecipients depends on this when it tests which parts a filter has.
PUHomeFilterPtr HXMakeHomeFilter(const std::optional<std::string>& home,
                                 const std::optional<std::string>& zone,
                                 const std::optional<std::string>& room) {
    auto phrase = [](const std::optional<std::string>& s) -> PUSpeakableStringPtr {
        return s ? PUSpeakableString::initWithSpokenPhrase(*s) : nullptr;
    };
    return PUHomeFilter::initWithEntityIdentifiers(std::nullopt, nullptr, kEntityType, kDeviceType,
                                                   nullptr, kDeviceType, phrase(home), phrase(zone),
                                                   nullptr, phrase(room), false, false);
}

// The announcement must not be null. A missing home name or identifier is stored as an empty
// string, so the originator has a home phrase in either case.
PUAnnouncementRecordPtr announcementRecordFromAnnouncement(
    const HRAnnouncementContextPtr& announcement) {
    auto originator =
        HXMakeHomeFilter(announcement->homeName.value_or(""), std::nullopt, std::nullopt);
    return PUAnnouncementRecord::initWithOriginator(
        originator, announcement->announcementID.value_or(""), announcement->audioFileDuration);
}

std::optional<std::string> HXEndpointText(const PUIntent& intent) {
    return intent._metadata ? intent._metadata->endpointId : std::nullopt;
}

// Empty both when the intent has no endpoint text and when the text is not a valid UUID.
std::optional<FKUUID> HXEndpointOf(const PUIntent& intent) {
    auto text = HXEndpointText(intent);
    return text ? FKUUID::initWithUUIDString(*text) : std::nullopt;
}

// Returns the kept session, or makes one and keeps it. The endpoint is consulted only when a
// session is made. Creation happens outside the lock, and a failed one leaves nothing kept, so a
// later call tries again.
std::shared_ptr<HRLocalPlaybackSession> HXKeptPlaybackSession(
    std::mutex& mutex, std::shared_ptr<HRLocalPlaybackSession>& kept,
    const std::function<std::optional<FKUUID>()>& endpoint,
    const std::shared_ptr<HRLocalPlaybackSessionDelegate>& delegate) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept) return kept;
    }
    auto session = HRLocalPlaybackSession::initWithEndpointIdentifier(endpoint());
    if (!session) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept = session;
    }
    // Set after the lock is released, since the delegate's connection callbacks may take the same
    // mutex to drop the session.
    session->setDelegate(delegate);
    return session;
}

// Blocks until the lookup answers. Each failure is logged and gives nullopt, which lets the caller
// go on without a user.
std::optional<FKUUID> homeUserIdentifierForSharedUser(const std::optional<std::string>& sharedUser,
                                                      const std::optional<FKUUID>& endpoint) {
    const os_log_t& log = HXUtilityLog();
    HLInstanceContextPtr context;
    if (!endpoint) {
        os_log(log, "Using Default HL Context");
        context = HLInstanceContext::defaultContext();
    } else {
        os_log(log, "Creating HL Context with Endpoint ID: %s", endpoint->UUIDString());
        context = HLInstanceContext::initWithEndpointUUID(*endpoint);
    }
    auto connection = HLMultiUserConnection::initWithConnectionFactory(context);

    struct Answer {
        std::optional<std::string> text;
        FKErrorPtr error;
    };
    HXAwaiter<Answer> awaiter;
    // One callback serves both lookups below, which report the same pair of text and error.
    auto done = [callback = awaiter.callback()](std::optional<std::string> text, FKErrorPtr error) {
        callback(Answer{std::move(text), std::move(error)});
    };
    if (sharedUser) {
        os_log(log, "Translating sharedUserID %s to Home User ID", *sharedUser);
        connection->getHomeUserIdForSharedUserId(*sharedUser, done);
    } else {
        os_log(log, "Shared User ID is nil. Falling back to Home User ID of Recognized User");
        hr_getHomeUserIdOfRecognizedUserWithCompletion(*connection, done);
    }
    Answer answer = awaiter.wait();
    if (answer.error) {
        os_log_error(log, "Failed to obtain HomeUserID for Shared User ID: %s. Error = %@",
                     HXOptionalText(sharedUser), answer.error);
        return std::nullopt;
    }
    const std::string text = answer.text.value_or("");
    auto uuid = FKUUID::initWithUUIDString(text);
    if (!uuid) {
        os_log_error(log, "Failed to translate Home User ID UUID String to UUID: %s", text);
        return std::nullopt;
    }
    return uuid;
}

// On failure the seconds are 0.0, which looks like a very short recording, so callers must test
// the error first.
HXAudioDuration audioDurationOfURL(const std::string& url) {
    auto asset = VDURLAsset::assetWithURL(url);
    HXAwaiter<HXAudioDuration> awaiter;
    asset->loadDuration([callback = awaiter.callback()](TBTime duration, FKErrorPtr error) {
        // The order matters: a braced list is evaluated from left to right, so the error is tested
        // before it is moved away.
        callback(HXAudioDuration{error ? 0.0 : TBTimeGetSeconds(duration), std::move(error)});
    });
    return awaiter.wait();
}
