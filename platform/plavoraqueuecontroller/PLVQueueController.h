// The queue controller of a loaded queue: its items, play state, rate, rewind and fast-forward
// mode, current item, listener feedback and idle reason. Nothing is played: the state is kept
// and the first start of playback of each queue posts PLVVDQueuePlayerStartPlayingNotification
// (on the calling thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

extern const char* const PLVVDQueuePlayerStartPlayingNotification;

enum class PLVQueuePlayState { Stopped, Playing, Paused };

// Idle reasons (0: not idle).
enum : int64_t {
    PLVPlaybackQueueControllerIdleReasonNone = 0,
    PLVPlaybackQueueControllerIdleReasonEndOfQueue = 1,
    PLVPlaybackQueueControllerIdleReasonError = 2,
    PLVPlaybackQueueControllerIdleReasonInterrupted = 3,
};
std::string PLVPlaybackQueueControllerIdleReasonToString(int64_t reason);

// Rewind and fast-forward modes (toggleRewindFastForwardMode:); -1: none.
enum : int64_t {
    PLVRewindFastForwardModeNone = -1,
    PLVRewindFastForwardModeRewind = 0,
    PLVRewindFastForwardModeEndRewind = 1,
    PLVRewindFastForwardModeFastForward = 2,
    PLVRewindFastForwardModeEndFastForward = 3,
};

class PLVQueueController {
  public:
    // The segment's "items" (objects with "identifier", optional "supportsFastForward",
    // "supportsRewind") and the queue's context.
    PLVQueueController(const FKDictionary& segment, FKDictionary userActivityDictionary,
                       std::optional<FKData> playbackQueueContext);

    FKArray contentItems() const;
    // Appends the items of a further segment and takes its context.
    void updateQueueSegment(const FKDictionary& segment, FKDictionary userActivityDictionary,
                            std::optional<FKData> playbackQueueContext);
    FKDictionary userActivityDictionary() const;
    // {"items": [...], "currentIndex": n, "playbackQueueContext": data} or nothing when empty.
    std::optional<FKDictionary> currentPlaybackQueue() const;

    void play();
    void pause();
    void handleTogglePlayPause();
    PLVQueuePlayState playState() const;

    float playbackRate() const;
    void setPlaybackRate(float rate);
    int64_t rewindFastForwardMode() const;
    void toggleRewindFastForwardMode(int64_t mode);
    bool currentItemSupportsFastForward() const;
    bool currentItemSupportsRewind() const;

    size_t currentIndex() const;
    // Moves the current item by delta; false when there is no such item.
    bool moveCurrentItem(int delta);
    double playbackPosition() const;
    void setPlaybackPosition(double seconds);

    // Listener feedback on the current item ("like", "dislike", "bookmark", negated or not).
    void likeTrack(bool negative);
    void dislikeTrack(bool negative);
    void bookmarkTrack(bool negative);
    std::vector<std::string> feedback() const;

    int64_t idleReason() const;
    void setIdleReason(int64_t reason);

    void invalidate();
    bool isInvalidated() const;
    void audioSessionMediaServicesWereLost();
    void audioSessionMediaServicesRestarted();
    int mediaServicesLostCount() const;
    int mediaServicesRestartedCount() const;

    // Called (outside the controller's lock) at the first start of playback of each queue.
    void setPlaybackStartedHandler(std::function<void()> handler);

  private:
    FKValue currentItem() const;  // under mu_

    mutable std::mutex mu_;
    FKArray items_;
    FKDictionary userActivityDictionary_;
    std::optional<FKData> context_;
    PLVQueuePlayState state_ = PLVQueuePlayState::Stopped;
    bool startedOnce_ = false;
    float rate_ = 1;
    int64_t mode_ = PLVRewindFastForwardModeNone;
    size_t index_ = 0;
    double position_ = 0;
    std::vector<std::string> feedback_;
    int64_t idleReason_ = 0;
    bool invalidated_ = false;
    int lost_ = 0;
    int restarted_ = 0;
    std::function<void()> startedHandler_;
};
