// The stop-announcement handler: stops the asking endpoint's playback and answers with the
// records its last read confirm offered.
#pragma once

#include <memory>
#include <mutex>

#include "heralda/HRLocalPlaybackSession.h"
#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUExtension.h"

// Instances must be owned by a shared_ptr, because the handler passes itself to the session as
// delegate through shared_from_this().
class StopAnnouncementIntentHandler : public PUExtension,
                                      public PUStopAnnouncementIntentHandling,
                                      public HRLocalPlaybackSessionDelegate {
  public:
    StopAnnouncementIntentHandler() = default;
    ~StopAnnouncementIntentHandler() override;
    const char* className() const override { return "StopAnnouncementIntentHandler"; }

    void handleStopAnnouncement(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUStopAnnouncementIntentResponse>)> completion) override;

    void connectionInterrupted() override;
    void connectionInvalidated() override;

  private:
    void dropSession();

    // HXKeptPlaybackSession locks this mutex as well, so do not hold it when calling that
    // function.
    std::mutex mutex_;
    // Null until the first stop intent and again after dropSession().
    std::shared_ptr<HRLocalPlaybackSession> localPlaybackSession_;
};
