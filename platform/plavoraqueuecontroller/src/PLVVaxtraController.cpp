/*
 * Turns track and position commands into calls on the queue controller. Each handler locks the
 * weak reference first and keeps that pointer for the whole command. The status is 0 when the
 * command was carried out, and 200 when the controller is gone or the request is refused.
 */
#include "plavoraqueuecontroller/PLVVaxtraController.h"

#include "vaxtra/VXVaxtraCommands.h"

namespace {
constexpr int64_t kDone = 0;
constexpr int64_t kNotPossible = 200;
}  // namespace

int64_t PLVVaxtraController::handleVXNextTrackCommand(uint32_t, const FKDictionary&) {
    auto q = queueController_.lock();
    return q && q->moveCurrentItem(1) ? kDone : kNotPossible;
}

// At position 10 the move is skipped and playback returns to 0; at position 2 it moves back one
// item, seeking to 0 only if that move fails.
int64_t PLVVaxtraController::handleVXPreviousTrackCommand(uint32_t, const FKDictionary&) {
    auto q = queueController_.lock();
    if (!q) return kNotPossible;
    // Early in a track, "previous" restarts it; the first track restarts too.
    if (q->playbackPosition() > 3 || !q->moveCurrentItem(-1)) q->setPlaybackPosition(0);
    return kDone;
}

int64_t PLVVaxtraController::handleTransitionWithinTrack(uint32_t command,
                                                         const FKDictionary& options) {
    auto q = queueController_.lock();
    if (!q) return kNotPossible;
    FKValue opts(options);
    switch (command) {
        case kVXVaxtraCommandSkipForward:
        case kVXVaxtraCommandSkipBackward: {
            FKValue interval = opts.objectForKey(kVXVaxtraOptionSkipInterval);
            double seconds = interval.isNumber() ? interval.doubleValue() : 15;
            // The negated range also refuses NaN, which fails every comparison.
            if (!(seconds >= 0 && seconds <= 3600)) return kNotPossible;
            // With no numeric interval, position 40 becomes 55 forward or 25 backward.
            double sign = command == kVXVaxtraCommandSkipForward ? 1 : -1;
            q->setPlaybackPosition(q->playbackPosition() + sign * seconds);
            return kDone;
        }
        case kVXVaxtraCommandSeekToPlaybackPosition: {
            FKValue position = opts.objectForKey(kVXVaxtraOptionPlaybackPosition);
            if (!position.isNumber() || !(position.doubleValue() >= 0)) return kNotPossible;
            q->setPlaybackPosition(position.doubleValue());
            return kDone;
        }
        default:
            return kNotPossible;
    }
}
