/*
 * Keeps the state of one queue under a single mutex: its items, current index, position, play
 * state and listener feedback. Methods lock for their own duration, and play releases the lock
 * before it runs the started handler and posts the notification, so both may call back in.
 * Toggling goes through play, so it can also be the first start. Later segments extend the same
 * queue and do not make it start anew.
 */
#include "plavoraqueuecontroller/PLVQueueController.h"

#include "fundra/FKNotificationCenter.h"

const char* const PLVVDQueuePlayerStartPlayingNotification =
    "PLVVDQueuePlayerStartPlayingNotification";

std::string PLVPlaybackQueueControllerIdleReasonToString(int64_t reason) {
    switch (reason) {
        case PLVPlaybackQueueControllerIdleReasonNone:
            return "None";
        case PLVPlaybackQueueControllerIdleReasonEndOfQueue:
            return "EndOfQueue";
        case PLVPlaybackQueueControllerIdleReasonError:
            return "Error";
        case PLVPlaybackQueueControllerIdleReasonInterrupted:
            return "Interrupted";
        default:
            // A value outside the enum keeps its number, so 7 gives Unknown(7).
            return "Unknown(" + std::to_string(reason) + ")";
    }
}

namespace {
// A segment with no items key, or with something other than an array there, counts as empty. The
// result is a copy, so the segment stays untouched when items are moved out of it.
FKArray itemsOf(const FKDictionary& segment) {
    auto it = segment.find("items");
    if (it == segment.end() || !it->second.asArray()) return {};
    return *it->second.asArray();
}
}  // namespace

PLVQueueController::PLVQueueController(const FKDictionary& segment,
                                       FKDictionary userActivityDictionary,
                                       std::optional<FKData> playbackQueueContext)
    : items_(itemsOf(segment)),
      userActivityDictionary_(std::move(userActivityDictionary)),
      context_(std::move(playbackQueueContext)) {}

FKArray PLVQueueController::contentItems() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
}

void PLVQueueController::updateQueueSegment(const FKDictionary& segment,
                                            FKDictionary userActivityDictionary,
                                            std::optional<FKData> playbackQueueContext) {
    std::lock_guard<std::mutex> lock(mu_);
    // The current index and position stay put: with three items, index 2 and two more appended,
    // there are five items and moving by 1 now succeeds.
    for (auto& item : itemsOf(segment)) items_.push_back(std::move(item));
    userActivityDictionary_ = std::move(userActivityDictionary);
    context_ = std::move(playbackQueueContext);
}

FKDictionary PLVQueueController::userActivityDictionary() const {
    std::lock_guard<std::mutex> lock(mu_);
    return userActivityDictionary_;
}

std::optional<FKDictionary> PLVQueueController::currentPlaybackQueue() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    FKDictionary queue{{"items", FKValue(items_)}, {"currentIndex", FKValue(uint64_t(index_))}};
    if (context_) queue["playbackQueueContext"] = FKValue(*context_);
    return queue;
}

void PLVQueueController::play() {
    std::function<void()> started;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (invalidated_) return;
        state_ = PLVQueuePlayState::Playing;
        idleReason_ = PLVPlaybackQueueControllerIdleReasonNone;
        // The first start is used up here even when no handler is set, so one installed later is
        // not called. Resuming after a pause changes the state and returns below.
        if (!startedOnce_) {
            startedOnce_ = true;
            started = startedHandler_;
        } else {
            return;
        }
    }
    if (started) started();
    FKNotificationCenter::defaultCenter()->postNotificationName(
        PLVVDQueuePlayerStartPlayingNotification);
}

void PLVQueueController::pause() {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == PLVQueuePlayState::Playing) state_ = PLVQueuePlayState::Paused;
}

void PLVQueueController::handleTogglePlayPause() {
    bool play;
    {
        std::lock_guard<std::mutex> lock(mu_);
        play = state_ != PLVQueuePlayState::Playing;
        if (!play) state_ = PLVQueuePlayState::Paused;
    }
    // play takes mu_ itself, so calling it inside the block above would deadlock.
    if (play) this->play();
}

PLVQueuePlayState PLVQueueController::playState() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
}

float PLVQueueController::playbackRate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rate_;
}

void PLVQueueController::setPlaybackRate(float rate) {
    std::lock_guard<std::mutex> lock(mu_);
    // 0.5 and 4 are taken; 0, -1, 4.5 and NaN leave the old rate.
    if (rate > 0 && rate <= 4) rate_ = rate;
}

int64_t PLVQueueController::rewindFastForwardMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return mode_;
}

void PLVQueueController::toggleRewindFastForwardMode(int64_t mode) {
    std::lock_guard<std::mutex> lock(mu_);
    // Fast-forward (2) sent twice goes to 2 and then back to -1, while 2 followed by 3 leaves 3.
    mode_ = mode_ == mode ? PLVRewindFastForwardModeNone : mode;
}

// The caller must hold mu_. An empty queue has index 0 and size 0, so it gives an empty value.
FKValue PLVQueueController::currentItem() const {
    return index_ < items_.size() ? items_[index_] : FKValue();
}

bool PLVQueueController::currentItemSupportsFastForward() const {
    std::lock_guard<std::mutex> lock(mu_);
    return currentItem().objectForKey("supportsFastForward").boolValue();
}

bool PLVQueueController::currentItemSupportsRewind() const {
    std::lock_guard<std::mutex> lock(mu_);
    return currentItem().objectForKey("supportsRewind").boolValue();
}

size_t PLVQueueController::currentIndex() const {
    std::lock_guard<std::mutex> lock(mu_);
    return index_;
}

bool PLVQueueController::moveCurrentItem(int delta) {
    std::lock_guard<std::mutex> lock(mu_);
    // Signed arithmetic lets index 0 with delta -1 become -1 and be refused rather than wrap
    // round. A refused move leaves index and position alone.
    int64_t next = int64_t(index_) + delta;
    if (next < 0 || next >= int64_t(items_.size())) return false;
    index_ = size_t(next);
    position_ = 0;
    return true;
}

double PLVQueueController::playbackPosition() const {
    std::lock_guard<std::mutex> lock(mu_);
    return position_;
}

void PLVQueueController::setPlaybackPosition(double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    // No item length is known here, so there is no upper limit.
    position_ = seconds < 0 ? 0 : seconds;
}

void PLVQueueController::likeTrack(bool negative) {
    std::lock_guard<std::mutex> lock(mu_);
    // Entries pile up in call order: a like and then an unlike leaves both, and they stay when the
    // current item changes.
    feedback_.push_back(negative ? "unlike" : "like");
}

void PLVQueueController::dislikeTrack(bool negative) {
    std::lock_guard<std::mutex> lock(mu_);
    feedback_.push_back(negative ? "undislike" : "dislike");
}

void PLVQueueController::bookmarkTrack(bool negative) {
    std::lock_guard<std::mutex> lock(mu_);
    feedback_.push_back(negative ? "unbookmark" : "bookmark");
}

std::vector<std::string> PLVQueueController::feedback() const {
    std::lock_guard<std::mutex> lock(mu_);
    return feedback_;
}

int64_t PLVQueueController::idleReason() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idleReason_;
}

void PLVQueueController::setIdleReason(int64_t reason) {
    std::lock_guard<std::mutex> lock(mu_);
    idleReason_ = reason;
    // Reason 0 clears the reason without resuming, and a paused queue stays paused whatever the
    // reason.
    if (reason != 0 && state_ == PLVQueuePlayState::Playing) state_ = PLVQueuePlayState::Stopped;
}

void PLVQueueController::invalidate() {
    std::lock_guard<std::mutex> lock(mu_);
    // Nothing sets this back, so play does nothing from here on. Dropping the handler also
    // releases what it captured.
    invalidated_ = true;
    state_ = PLVQueuePlayState::Stopped;
    startedHandler_ = nullptr;
}

bool PLVQueueController::isInvalidated() const {
    std::lock_guard<std::mutex> lock(mu_);
    return invalidated_;
}

void PLVQueueController::audioSessionMediaServicesWereLost() {
    std::lock_guard<std::mutex> lock(mu_);
    ++lost_;
    if (state_ == PLVQueuePlayState::Playing) state_ = PLVQueuePlayState::Paused;
}

void PLVQueueController::audioSessionMediaServicesRestarted() {
    std::lock_guard<std::mutex> lock(mu_);
    // Does not resume: a queue paused by the loss waits for play or a toggle.
    ++restarted_;
}

int PLVQueueController::mediaServicesLostCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lost_;
}

int PLVQueueController::mediaServicesRestartedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return restarted_;
}

void PLVQueueController::setPlaybackStartedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    startedHandler_ = std::move(handler);
}
