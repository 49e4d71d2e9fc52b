// The local playback session of one voice endpoint: plays and stops announcements.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "heralda/HRAnnounceClientDelegate.h"
#include "heralda/HRPlaybackCommand.h"

class HRLocalPlaybackSession : public std::enable_shared_from_this<HRLocalPlaybackSession> {
  public:
    // A session not bound to an endpoint; null when none can be made.
    static std::shared_ptr<HRLocalPlaybackSession> init();
    static std::shared_ptr<HRLocalPlaybackSession> initWithEndpointIdentifier(
        std::optional<FKUUID> endpoint);

    void setDelegate(std::weak_ptr<HRLocalPlaybackSessionDelegate> delegate);
    std::shared_ptr<HRLocalPlaybackSessionDelegate> delegate() const;

    // The announcement this device played last; its identifier under
    // HRAnnouncementInfoAnnouncementIDKey.
    FKDictionary lastPlayedAnnouncementInfo();
    // The handler (which may be empty) is called once, when the command has ended.
    void sendPlaybackCommand(const HRPlaybackCommandPtr& command,
                             std::function<void(FKErrorPtr)> completionHandler);

    HRLocalPlaybackSession(bool bound, std::optional<FKUUID> endpoint)
        : bound_(bound), endpoint_(endpoint) {}

  private:
    bool bound_;
    std::optional<FKUUID> endpoint_;
    mutable std::mutex mutex_;
    std::weak_ptr<HRLocalPlaybackSessionDelegate> delegate_;
};
