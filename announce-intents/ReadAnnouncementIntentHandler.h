// The read-announcement handler: offers the received announcements (confirm) and has the local
// playback session play them (handle).
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "fundra/FKUUID.h"
#include "heralda/HRAnnounce.h"
#include "heralda/HRLocalPlaybackSession.h"
#include "heralda/HRPlaybackCommand.h"
#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUExtension.h"
#include "system/Log.h"

class ReadAnnouncementIntentHandler : public PUExtension,
                                      public PUReadAnnouncementIntentHandling,
                                      public HRAnnounceDelegate,
                                      public HRLocalPlaybackSessionDelegate {
  public:
    // Bits of the playback options this handler sets.
    static constexpr HRPlaybackOptions kOptionsRead = 0x80;
    static constexpr HRPlaybackOptions kOptionsAllAnnouncements = 0x40;
    static constexpr HRPlaybackOptions kOptionsNotCar = 0x20;

    ReadAnnouncementIntentHandler() = default;
    ~ReadAnnouncementIntentHandler() override;
    const char* className() const override { return "ReadAnnouncementIntentHandler"; }

    void confirmReadAnnouncement(const Intent& intent, Completion completion) override;
    void handleReadAnnouncement(const Intent& intent, Completion completion) override;

    void connectionInterrupted() override;
    void connectionInvalidated() override;

    std::optional<FKUUID> endpointIdentifier() const;

  private:
    using Response = PUReadAnnouncementIntentResponse;

    const os_log_t& logger();
    std::shared_ptr<Response> confirm(const Intent& intent);
    std::shared_ptr<Response> handle(const Intent& intent);
    // The play command's read response code; waits for the end of playback.
    int64_t runPlaybackCommand(const HRPlaybackCommandPtr& command);
    // Sets endpointIdentifier from the intent and answers it.
    std::optional<FKUUID> learnEndpoint(const PUReadAnnouncementIntent& intent);
    void dropClients();

    mutable std::mutex mutex_;
    HRPlaybackOptions playbackOptions_ = 0;
    std::shared_ptr<HRAnnounce> announce_;
    std::shared_ptr<HRLocalPlaybackSession> localPlaybackSession_;
    std::optional<FKUUID> endpointIdentifier_;
    std::once_flag loggerMade_;
    os_log_t logger_;
};
