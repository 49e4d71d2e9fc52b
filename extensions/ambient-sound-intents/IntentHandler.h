// The ambient-sound intents extension's principal object and handler: checks that the asked-for
// sound is on the device and hands playback and affinity requests to the sound client.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ambiora/AmbioraInterface.h"
#include "purposa/PUExtension.h"
#include "purposa/PUMediaIntentHandling.h"

class IntentHandler final : public PUExtension,
                            public PUPlayMediaIntentHandling,
                            public PUAddMediaIntentHandling,
                            public PUUpdateMediaAffinityIntentHandling {
  public:
    const char* className() const override { return "IntentHandler"; }
    std::shared_ptr<PUExtension> handlerForIntent(const PUIntentPtr& intent) override;

    void resolveMediaItemsForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlayMediaMediaItemResolutionResultList)> completion) override;
    void resolvePlaybackRepeatModeForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlaybackRepeatModeResolutionResult::Ptr)> completion) override;
    void resolvePlayShuffledForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUBooleanResolutionResult::Ptr)> completion) override;
    void resolvePlaybackQueueLocationForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlaybackQueueLocationResolutionResult::Ptr)> completion) override;
    void resolvePlaybackSpeedForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUDoubleResolutionResult::Ptr)> completion) override;
    void handlePlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(std::shared_ptr<PUPlayMediaIntentResponse>)> completion) override;

    void resolveMediaDestinationForAddMedia(
        const PUAddMediaIntentPtr& intent,
        std::function<void(PUAddMediaMediaDestinationResolutionResult::Ptr)> completion) override;
    void handleAddMedia(
        const PUAddMediaIntentPtr& intent,
        std::function<void(std::shared_ptr<PUAddMediaIntentResponse>)> completion) override;

    void handleUpdateMediaAffinity(
        const PUUpdateMediaAffinityIntentPtr& intent,
        std::function<void(std::shared_ptr<PUUpdateMediaAffinityIntentResponse>)> completion)
        override;

  private:
    // The request's identifiers as the last handlerForIntent: left them.
    struct Identifiers {
        std::optional<std::string> endpointIdentifier;
        std::optional<std::string> mediaRouteIdentifier;
        std::optional<std::string> veskLanguageCode;
    };
    Identifiers identifiers() const;
    std::shared_ptr<AmbioraInterface> soundClient() const;
    // A context with the fields both playback and affinity requests fill.
    AZPlaybackContext baseContext(const PUIntent& intent) const;

    // Guards the fields: handlerForIntent: of one request may run while another request's
    // operations read them.
    mutable std::mutex mutex_;
    std::shared_ptr<AmbioraInterface> interface_;
    Identifiers identifiers_;
};
