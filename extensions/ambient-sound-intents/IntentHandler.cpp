/*
 * Answers play, add and affinity requests for ambient sounds by turning each intent into a call on
 * one sound client. handlerForIntent runs first and stores the request's endpoint, media route and
 * language; the later resolve and handle calls read them back through identifiers() and
 * baseContext(). For playback, the resolve steps settle the sound and refuse repeat, shuffle,
 * queueing and speed options, and then handlePlayMedia sends the queue with a filled context. The
 * stored identifiers and the client are shared between requests, so they are touched under mutex_.
 * Adding media is refused at both of its steps.
 */
#include "IntentHandler.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "system/Log.h"

namespace {

// The log handle is created on the first call and kept; C++ makes that initialisation of a local
// static thread-safe.
const os_log_t& ambiorexLog() {
    static const os_log_t log = os_log_create("com.korvane.ambiora.intents", "log");
    return log;
}

// What the sound client's asset-status completion delivered, kept where the completion can
// still reach it after the query has returned: a late or second call then changes nothing.
struct AssetStatus {
    // Guards the fields below, since the completion may run on another thread while the resolver
    // reads them.
    std::mutex mutex;
    bool closed = false;     // the query has returned and the answer was taken
    bool delivered = false;  // the first call came
    bool found = false;
    std::optional<std::string> title;
    std::optional<std::string> identifier;
};

// Folds the asked-for name into lower case without spaces, so "Ocean Waves" becomes "oceanwaves".
// Other characters, tabs and hyphens included, stay. No search or no name gives nullopt, which
// callers treat as a wish for a random sound; a name made of spaces alone gives an empty string
// instead.
std::optional<std::string> soundName(const PUPlayMediaIntent& intent) {
    if (!intent.mediaSearch || !intent.mediaSearch->mediaName) return std::nullopt;
    std::string name;
    // The unsigned char matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char above 127 could become.
    for (unsigned char c : *intent.mediaSearch->mediaName)
        if (c != ' ') name += char(std::tolower(c));
    return name;
}

}  // namespace

// Builds a fresh set of identifiers and replaces the stored set as a whole, so a field this
// request lacks becomes empty instead of keeping the previous request's value. A null intent
// stores no endpoint or route and is logged with device type 0.
std::shared_ptr<PUExtension> IntentHandler::handlerForIntent(const PUIntentPtr& intent) {
    Identifiers ids;
    int64_t idiom = 0;
    if (intent) {
        idiom = intent->_idiom;
        ids.endpointIdentifier = intent->_endpointId;
        // The media route exists on media intents alone; for another kind of intent the cast gives
        // null and the route stays unset.
        if (auto media = std::dynamic_pointer_cast<const PUMediaIntent>(intent))
            ids.mediaRouteIdentifier = media->_mediaRouteId;
    }
    std::optional<FKUUID> endpoint;
    if (ids.endpointIdentifier) endpoint = FKUUID::initWithUUIDString(*ids.endpointIdentifier);
    // Asked even without an endpoint, and before the lock is taken, so that mutex_ is not held
    // during the service call.
    ids.veskLanguageCode = AZAssistantService::veskLanguageCodeForEndpoint(endpoint);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Created on the first request and then reused, so later requests share one client.
        if (!interface_) interface_ = std::make_shared<AmbioraInterface>();
        identifiers_ = ids;
    }
    os_log(ambiorexLog(),
           "Request originated on deviceType: %ld deviceID: %@ with mediaRouteId %@ and "
           "languageCode: %@",
           long(idiom), ids.endpointIdentifier, ids.mediaRouteIdentifier, ids.veskLanguageCode);
    // The object must already be owned by a shared_ptr, or shared_from_this throws.
    return shared_from_this();
}

// Returns a copy, so callers work on a consistent set after the lock is released.
IntentHandler::Identifiers IntentHandler::identifiers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identifiers_;
}

// Before handlerForIntent has run there is no stored client, and the caller gets a new one that is
// not kept.
std::shared_ptr<AmbioraInterface> IntentHandler::soundClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface_ ? interface_ : std::make_shared<AmbioraInterface>();
}

// The intent's own identifier comes from the argument, the other fields from what handlerForIntent
// stored, so that call has to come first.
AZPlaybackContext IntentHandler::baseContext(const PUIntent& intent) const {
    const Identifiers ids = identifiers();
    AZPlaybackContext context;
    context.intentIdentifier = intent.identifier;
    context.endpointIdentifier = ids.endpointIdentifier;
    context.mediaRouteIdentifier = ids.mediaRouteIdentifier;
    context.veskLanguageCode = ids.veskLanguageCode;
    return context;
}

void IntentHandler::resolveMediaItemsForPlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(PUPlayMediaMediaItemResolutionResultList)> completion) {
    os_log(ambiorexLog(), "%s %@", "-[IntentHandler resolveMediaItemsForPlayMedia:withCompletion:]",
           intent);
    const std::optional<std::string> name = soundName(*intent);
    if (!name) os_log(ambiorexLog(), "Received empty intent, Playing random from ambiora");

    // Held by both this function and the callback, so a call after the return still writes to live
    // memory.
    auto status = std::make_shared<AssetStatus>();
    soundClient()->queryDeviceAssetStatus(name, identifiers().veskLanguageCode,
                                          [status](bool found, std::optional<std::string> title,
                                                   std::optional<std::string> identifier) {
                                              std::lock_guard<std::mutex> lock(status->mutex);
                                              // A call after closing, or a second one, is dropped
                                              // here; the first answer stands.
                                              if (status->closed || status->delivered) return;
                                              status->delivered = true;
                                              status->found = found;
                                              status->title = std::move(title);
                                              status->identifier = std::move(identifier);
                                          });

    PUPlayMediaMediaItemResolutionResult::Ptr result;
    {
        std::lock_guard<std::mutex> lock(status->mutex);
        // Closing and reading happen under one lock, so an answer counts if it arrived before this
        // point and cannot change while it is read.
        status->closed = true;
        if (status->delivered && status->found) {
            result = PUPlayMediaMediaItemResolutionResult::successWithResolvedMediaItem(
                PUMediaItem::initWithIdentifier(
                    status->identifier, status->title,
                    intent->mediaSearch ? intent->mediaSearch->mediaType : 0, nullptr,
                    std::nullopt));
        }
    }
    // Reached when the sound was not found and also when no answer came in time; both end as
    // unsupported, so the completion gets exactly one result.
    if (!result) result = PUPlayMediaMediaItemResolutionResult::unsupported();
    completion({result});
}

void IntentHandler::resolvePlaybackRepeatModeForPlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(PUPlaybackRepeatModeResolutionResult::Ptr)> completion) {
    // Modes 2 and 3 are refused; other values, 0 for instance, resolve to 1.
    const int64_t mode = intent->playbackRepeatMode;
    completion(
        mode == 2 || mode == 3
            ? PUPlaybackRepeatModeResolutionResult::unsupported()
            : PUPlaybackRepeatModeResolutionResult::successWithResolvedPlaybackRepeatMode(1));
}

void IntentHandler::resolvePlayShuffledForPlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(PUBooleanResolutionResult::Ptr)> completion) {
    // An unset flag counts as false, so just an explicit true is refused.
    completion(intent->playShuffled.value_or(false)
                   ? PUBooleanResolutionResult::unsupported()
                   : PUBooleanResolutionResult::successWithResolvedValue(false));
}

void IntentHandler::resolvePlaybackQueueLocationForPlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(PUPlaybackQueueLocationResolutionResult::Ptr)> completion) {
    // Locations 2 and 3 are refused and the rest resolve to 1, the same scheme as for the repeat
    // mode.
    const int64_t location = intent->playbackQueueLocation;
    completion(
        location == 2 || location == 3
            ? PUPlaybackQueueLocationResolutionResult::unsupported()
            : PUPlaybackQueueLocationResolutionResult::successWithResolvedPlaybackQueueLocation(1));
}

void IntentHandler::resolvePlaybackSpeedForPlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(PUDoubleResolutionResult::Ptr)> completion) {
    // The test is for presence, not value: even a requested 1.0 is refused, and 1.0 is the answer
    // when no speed was given.
    completion(intent->playbackSpeed ? PUDoubleResolutionResult::unsupported()
                                     : PUDoubleResolutionResult::successWithResolvedValue(1.0));
}

void IntentHandler::handlePlayMedia(
    const PUPlayMediaIntentPtr& intent,
    std::function<void(std::shared_ptr<PUPlayMediaIntentResponse>)> completion) {
    os_log(ambiorexLog(), "%s: %@", "-[IntentHandler handlePlayMedia:completion:]", intent);
    AZPlaybackContext context = baseContext(*intent);
    context.wavloRouteIdentifiers = intent->wavloRouteIds;
    // Each link of this chain may be null, and the shared user stays unset unless all are there.
    if (const auto& data = intent->privatePlayMediaIntentData;
        data && data->privateMediaIntentData && data->privateMediaIntentData->speakerIDInfo)
        context.sharedUserIdentifier = data->privateMediaIntentData->speakerIDInfo->sharedUserID;
    // Just the first item is played; further items in the list are ignored.
    if (!intent->mediaItems.empty() && intent->mediaItems.front())
        context.playMediaItemIdentifier = intent->mediaItems.front()->identifier;
    os_log(ambiorexLog(), "Received MediaItemIdentifier..%{private}@ PlaybackContext %{private}@",
           context.playMediaItemIdentifier, context.description());

    // The flag sent is true when the request names a non-empty endpoint.
    AZAnalyticsManager::analyticsManager()->sendPlayIntent(intent->_endpointId &&
                                                           !intent->_endpointId->empty());

    // The intent's completion is answered once, whatever the sound client does.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The completion is moved into the callback, so it must not be used in this function
    // afterwards.
    soundClient()->sendPlaybackQueueWithPlaybackContext(
        context, [completion = std::move(completion), answered](FKErrorPtr error) {
            // exchange returns the previous value, so the first call sees false and goes on while
            // later ones see true and stop. The flag is shared, so copies of the callback obey it
            // too.
            if (answered->exchange(true)) return;
            int64_t code = 4;
            // Both domain and code must match to answer 11. No error, code 4 of this domain or
            // code 3 of another domain all answer 4.
            if (error && error->domain() == AmbioraErrorDomain && error->code() == 3) {
                os_log_error(ambiorexLog(), "Error sending playbackQueue command %@", error);
                code = 11;
            }
            completion(PUPlayMediaIntentResponse::initWithCode(code, nullptr));
        });
}

void IntentHandler::resolveMediaDestinationForAddMedia(
    const PUAddMediaIntentPtr&,
    std::function<void(PUAddMediaMediaDestinationResolutionResult::Ptr)> completion) {
    os_log(ambiorexLog(), "%s : Unsupported task",
           "-[IntentHandler resolveMediaDestinationForAddMedia:withCompletion:]");
    completion(PUAddMediaMediaDestinationResolutionResult::unsupported());
}

void IntentHandler::handleAddMedia(
    const PUAddMediaIntentPtr&,
    std::function<void(std::shared_ptr<PUAddMediaIntentResponse>)> completion) {
    os_log(ambiorexLog(), "%s : Unsupported task", "-[IntentHandler handleAddMedia:completion:]");
    completion(PUAddMediaIntentResponse::initWithCode(5, nullptr));
}

void IntentHandler::handleUpdateMediaAffinity(
    const PUUpdateMediaAffinityIntentPtr& intent,
    std::function<void(std::shared_ptr<PUUpdateMediaAffinityIntentResponse>)> completion) {
    os_log(ambiorexLog(), "%s, %@", "-[IntentHandler handleUpdateMediaAffinity:completion:]",
           intent);
    AZPlaybackContext context = baseContext(*intent);
    // Type 1 is a like; other values, such as 0 or 2, send false.
    context.likeAffinity = intent->affinityType == 1;
    // This call takes no completion, so the answer 3 below does not depend on how the update went.
    soundClient()->updateMediaAffinity(
        intent->mediaSearch ? intent->mediaSearch->mediaIdentifier : std::nullopt, context);
    os_log_info(ambiorexLog(), "Evaluating affinity request with context %{private}@",
                context.description());
    completion(PUUpdateMediaAffinityIntentResponse::initWithCode(3, nullptr));
}
