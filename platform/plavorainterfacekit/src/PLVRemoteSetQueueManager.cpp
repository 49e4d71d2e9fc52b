/*
 * Sends a playback queue to a remote destination as a set-queue command. One overload builds the
 * queue context from JSON intent data and serializes it; the other takes context data already
 * present in a dictionary. Both end in deliver(), which sends the command and turns the reply into
 * an error of this domain or a null error for success. The completion may be empty, so it is
 * tested before each call.
 */
#include "plavorainterfacekit/PLVRemoteSetQueueManager.h"

#include "plavorainterfacekit/PLVJSON.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "vaxtra/VXCommandRoute.h"
#include "vaxtra/VXVaxtraCommands.h"

const char* const PLVRemoteSetQueueErrorDomain = "PLVRemoteSetQueueErrorDomain";

namespace {
FKErrorPtr queueError(int64_t code, std::string description, FKErrorPtr underlying = nullptr) {
    return FKError::make(PLVRemoteSetQueueErrorDomain, code, std::move(description),
                         std::move(underlying));
}
}  // namespace

// Works in stages: parse the size-limited text, require a JSON object at the top, then let
// PLVPlayerPointer check the fields. A failure at any stage returns nullptr, with the reason in
// error.
std::shared_ptr<PLVPlaybackQueueContext> PLVRemoteSetQueueManager::contextFromIntentData(
    const FKData& intentData, const std::optional<std::string>& intentID,
    const FKDictionary& userActivityDictionary, bool prepareQueue, std::string* error) {
    PLVJSONLimits limits;
    limits.maxBytes = kPLVIntentDataMaxBytes;
    auto value = PLVJSONValueFromText(
        std::string_view(reinterpret_cast<const char*>(intentData.data()), intentData.size()),
        error, limits);
    if (!value) return nullptr;
    const FKDictionary* fields = value->asDictionary();
    if (!fields) {
        if (error) *error = "the intent data is not a JSON object";
        return nullptr;
    }
    auto pointer = PLVPlayerPointer::pointerFromDictionary(*fields, error);
    if (!pointer) return nullptr;
    // Overrides whatever the JSON said: "preroll": true with prepareQueue false ends up false.
    pointer->preroll = prepareQueue;
    // The intent's ID is a fallback. A sessionIdentifier in the JSON wins, even an empty string,
    // because the optional is then set.
    if (!pointer->sessionIdentifier && intentID) pointer->sessionIdentifier = intentID;
    auto context = std::make_shared<PLVPlaybackQueueContext>();
    context->userActivityDictionary = userActivityDictionary;
    context->playerPointer = pointer;
    return context;
}

void PLVRemoteSetQueueManager::sendQMPlaybackQueueToVXVaxtraDestination(
    const std::string& destination, const std::optional<std::string>& intentID,
    const FKData& intentData, const FKDictionary& userActivityDictionary, bool prepareQueue,
    Completion completion) {
    std::string reason;
    auto context =
        contextFromIntentData(intentData, intentID, userActivityDictionary, prepareQueue, &reason);
    // A context that cannot be serialized takes the same error path as one that cannot be built.
    std::optional<FKData> data = context ? PLVPlaybackQueueContextToData(*context) : std::nullopt;
    if (!data) {
        if (completion)
            completion(queueError(PLVRemoteSetQueueErrorMalformedIntentData,
                                  "malformed intent data: " + reason));
        return;
    }
    deliver(destination, *data, std::move(completion));
}

void PLVRemoteSetQueueManager::sendQMPlaybackQueueToVXVaxtraDestination(
    const std::string& destination, const std::optional<FKDictionary>& playbackQueueInfo,
    Completion completion) {
    FKValue context = playbackQueueInfo
                          ? FKValue(*playbackQueueInfo).objectForKey("playbackQueueContext")
                          : FKValue();
    // One test covers both a missing dictionary and an entry that is not data, since the value is
    // empty in the first case.
    const FKData* data = context.asData();
    if (!data) {
        if (completion)
            completion(queueError(PLVRemoteSetQueueErrorNoQueue, "there is no queue to send"));
        return;
    }
    deliver(destination, *data, std::move(completion));
}

void PLVRemoteSetQueueManager::deliver(const std::string& destination, const FKData& context,
                                       Completion completion) {
    FKDictionary options{{kVXVaxtraOptionCustomPlaybackQueue, FKValue(context)}};
    VXCommandRoute::sendCommand(
        VXPlayerPath::pathForRoute(destination), kVXVaxtraCommandSetPlaybackQueue, options, nullptr,
        [completion](int64_t status, FKErrorPtr error) {
            if (!completion) return;
            if (error)
                completion(queueError(PLVRemoteSetQueueErrorNotDelivered,
                                      "the queue did not reach the destination", error));
            else if (status != 0)
                completion(queueError(PLVRemoteSetQueueErrorNotTaken,
                                      "the destination did not take the queue (status " +
                                          std::to_string(status) + ")"));
            else
                completion(nullptr);
        });
}
