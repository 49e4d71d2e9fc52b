// The playback-queue context that a set-playback-queue command (122) carries: the user-activity
// dictionary and the player pointer of the request. Securely codable under
// "PLVPlaybackQueueContext" ("userActivityDictionary": dictionary, "playerPointer":
// PLVPlayerPointer). Its description leaves the pointer's secrets out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVPlayerPointer.h"

extern const char* const kPLVPlaybackQueueContextClassName;  // "PLVPlaybackQueueContext"

// Longest context data read.
inline constexpr size_t kPLVPlaybackQueueContextMaxData = 1 << 20;

class PLVPlaybackQueueContext final : public FKObject {
  public:
    FKDictionary userActivityDictionary;
    std::shared_ptr<PLVPlayerPointer> playerPointer;

    std::string className() const override { return kPLVPlaybackQueueContextClassName; }
    std::string description() const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVPlaybackQueueContext> initWithCoder(FKDecoder& decoder);
    static void registerCodingClass();
};

// PLVPlaybackQueueContextFromData: the context archived in the data, or none when the data is
// missing, too long, not an archive, or holds anything but a context with a pointer.
std::shared_ptr<PLVPlaybackQueueContext> PLVPlaybackQueueContextFromData(const FKData* data);
// The archive of a context (none when it cannot be archived).
std::optional<FKData> PLVPlaybackQueueContextToData(const PLVPlaybackQueueContext& context);
