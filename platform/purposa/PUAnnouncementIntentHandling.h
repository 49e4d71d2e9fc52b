// The handling protocols of the four announcement intents. Every completion is called once.
#pragma once

#include <functional>
#include <memory>

#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUIntentResponse.h"
#include "purposa/PUResolutionResult.h"

// The announcement and the recipients are resolved by separate calls, each with a completion of
// its own, before the intent is handled. Intents arrive as shared pointers to const, so an
// implementation may keep one beyond the call but cannot change it.
class PUSendAnnouncementIntentHandling {
  public:
    virtual ~PUSendAnnouncementIntentHandling() = default;
    using Intent = std::shared_ptr<const PUSendAnnouncementIntent>;
    virtual void resolveAnnouncementForSendAnnouncement(
        const Intent& intent,
        std::function<void(PUSendAnnouncementAnnouncementResolutionResult::Ptr)> completion) = 0;
    // Delivers a list of results, as the intent's recipients are a list, whereas the announcement
    // gets a single result.
    virtual void resolveRecipientsForSendAnnouncement(
        const Intent& intent,
        std::function<void(PUSendAnnouncementRecipientResolutionResultList)> completion) = 0;
    virtual void handleSendAnnouncement(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUSendAnnouncementIntentResponse>)> completion) = 0;
};

// Has a confirm step but no resolve step. Confirming and handling share one completion type, so
// both report through the same response class.
class PUReadAnnouncementIntentHandling {
  public:
    virtual ~PUReadAnnouncementIntentHandling() = default;
    using Intent = std::shared_ptr<const PUReadAnnouncementIntent>;
    using Completion = std::function<void(std::shared_ptr<PUReadAnnouncementIntentResponse>)>;
    virtual void confirmReadAnnouncement(const Intent& intent, Completion completion) = 0;
    virtual void handleReadAnnouncement(const Intent& intent, Completion completion) = 0;
};

// Offers neither resolving nor confirming; an implementation has just the handling call to
// provide.
class PUStopAnnouncementIntentHandling {
  public:
    virtual ~PUStopAnnouncementIntentHandling() = default;
    using Intent = std::shared_ptr<const PUStopAnnouncementIntent>;
    virtual void handleStopAnnouncement(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUStopAnnouncementIntentResponse>)> completion) = 0;
};

class PUPlayAnnouncementSoundIntentHandling {
  public:
    virtual ~PUPlayAnnouncementSoundIntentHandling() = default;
    using Intent = std::shared_ptr<const PUPlayAnnouncementSoundIntent>;
    virtual void handlePlayAnnouncementSound(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUPlayAnnouncementSoundIntentResponse>)> completion) = 0;
};
