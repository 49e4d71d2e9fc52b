// The play-announcement-sound handler: plays the announcement tone on the assistant's audio
// session of the asking endpoint.
#pragma once

#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUExtension.h"

class PlayAnnouncementSoundIntentHandler : public PUExtension,
                                           public PUPlayAnnouncementSoundIntentHandling {
  public:
    const char* className() const override { return "PlayAnnouncementSoundIntentHandler"; }

    void handlePlayAnnouncementSound(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUPlayAnnouncementSoundIntentResponse>)> completion)
        override;
};
