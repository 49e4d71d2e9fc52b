/*
 * Turns a burst of triggers into one action by moving a single timer. trigger notes when the burst
 * began and sets the timer again, fire closes the burst and runs the action, and invalidate stops
 * both for good. The mutex guards the fields, but handlers run outside it and may therefore call
 * back into the object.
 */
#include "utilora/UTCoalescer.h"

#include <algorithm>

#include "system/Clock.h"

std::shared_ptr<UTCoalescer> UTCoalescer::create() {
    // The object must be owned by a shared pointer, because trigger takes a weak one from it.
    return std::shared_ptr<UTCoalescer>(new UTCoalescer);
}

UTCoalescer::~UTCoalescer() {
    if (timer_) dispatch_source_cancel(timer_);
}

void UTCoalescer::setQueue(dispatch_queue_t queue) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_ = std::move(queue);
}

void UTCoalescer::setMinimumDelay(double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    minimumDelay_ = std::max(0.0, seconds);
}

void UTCoalescer::setMaximumDelay(double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    maximumDelay_ = std::max(0.0, seconds);
}

void UTCoalescer::setActionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    action_ = std::move(handler);
}

void UTCoalescer::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    invalidation_ = std::move(handler);
}

void UTCoalescer::trigger() {
    std::lock_guard<std::mutex> lock(mu_);
    if (invalidated_) return;
    if (!queue_) queue_ = dispatch_get_main_queue();
    if (!timer_) {
        timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue_);
        // A strong pointer would let the timer keep its own owner alive.
        std::weak_ptr<UTCoalescer> weak = weak_from_this();
        dispatch_source_set_event_handler(timer_, [weak] {
            if (auto self = weak.lock()) self->fire();
        });
        dispatch_source_set_timer(timer_, DISPATCH_TIME_FOREVER, 0, 0);
        dispatch_activate(timer_);
    }
    uint64_t now = SystemClock::now();
    if (!pending_) {
        pending_ = true;
        firstTrigger_ = now;
    }
    // A minimum delay after this trigger, but no later than the maximum after the first.
    uint64_t byMinimum = now + uint64_t(minimumDelay_ * double(NSEC_PER_SEC));
    uint64_t byMaximum = firstTrigger_ + uint64_t(maximumDelay_ * double(NSEC_PER_SEC));
    // With delays of 1 and 3 seconds and triggers at 0, 0.8, 1.6 and 2.4, the action is due at 3,
    // not 3.4. A maximum of 0 means no cap.
    uint64_t due = maximumDelay_ > 0 ? std::min(byMinimum, byMaximum) : byMinimum;
    dispatch_source_set_timer(timer_,
                              dispatch_time(DISPATCH_TIME_NOW, int64_t(due > now ? due - now : 0)),
                              DISPATCH_TIME_FOREVER, 0);
}

void UTCoalescer::fire() {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A timer event already under way can still arrive after invalidate.
        if (!pending_ || invalidated_) return;
        // Cleared before the action runs, so a trigger from inside it starts a new burst.
        pending_ = false;
        action = action_;
    }
    if (action) action();
}

void UTCoalescer::invalidate() {
    std::function<void()> handler;
    dispatch_queue_t queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (invalidated_) return;
        invalidated_ = true;
        pending_ = false;
        if (timer_) dispatch_source_cancel(timer_);
        // Empties the member, so the object no longer holds what the handler captured.
        handler.swap(invalidation_);
        queue = queue_ ? queue_ : dispatch_get_main_queue();
    }
    if (handler) dispatch_async(queue, std::move(handler));
}
