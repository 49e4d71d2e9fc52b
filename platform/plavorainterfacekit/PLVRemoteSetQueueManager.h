// Sends playback queues to media routes: builds the playback-queue context and delivers it as a
// set-playback-queue command (122) to the destination route's player over the command route.
// The completion gets an error when the context cannot be built, the command does not arrive,
// or the player does not take it (a status other than 0).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

extern const char* const PLVRemoteSetQueueErrorDomain;  // "PLVRemoteSetQueueErrorDomain"
enum : int64_t {
    PLVRemoteSetQueueErrorMalformedIntentData = 1,
    PLVRemoteSetQueueErrorNotDelivered = 2,
    PLVRemoteSetQueueErrorNotTaken = 3,
    PLVRemoteSetQueueErrorNoQueue = 4,
};
// Longest intent data read.
inline constexpr size_t kPLVIntentDataMaxBytes = 64 * 1024;

class PLVRemoteSetQueueManager {
  public:
    using Completion = std::function<void(FKErrorPtr)>;

    // sendQMPlaybackQueueToVXVaxtraDestination:playbackQueueInfo:withCompletion: the queue
    // info (the local player's current queue, which carries the context under
    // "playbackQueueContext" as data) goes to the destination as it is.
    void sendQMPlaybackQueueToVXVaxtraDestination(
        const std::string& destination, const std::optional<FKDictionary>& playbackQueueInfo,
        Completion completion);
    // sendQMPlaybackQueueToVXVaxtraDestination:forIntentID:withIntentData:userActivityDictionary:
    // prepareQueue:withCompletion: the pointer comes from the intent data (a JSON object of its
    // fields, see PLVPlayerPointer::pointerFromDictionary); "preroll" is the prepare-queue flag
    // and a missing "sessionIdentifier" becomes the intent identifier.
    void sendQMPlaybackQueueToVXVaxtraDestination(const std::string& destination,
                                                  const std::optional<std::string>& intentID,
                                                  const FKData& intentData,
                                                  const FKDictionary& userActivityDictionary,
                                                  bool prepareQueue, Completion completion);

    // The context of intent data, or none with the reason (the intent data reader).
    static std::shared_ptr<class PLVPlaybackQueueContext> contextFromIntentData(
        const FKData& intentData, const std::optional<std::string>& intentID,
        const FKDictionary& userActivityDictionary, bool prepareQueue, std::string* error);

  private:
    static void deliver(const std::string& destination, const FKData& context,
                        Completion completion);
};
