/*
 * Keeps one timer cycle per key: add arms it, the timer calls fire on the queue, and finished
 * decides whether to arm again. Timers cannot be cancelled, so each carries a generation number
 * and does nothing once its entry is gone or has moved on. The entries have no lock, and timers
 * change them on that queue.
 */
#include "ActivityScheduler.h"

#include "relm/relm.h"

ActivityScheduler::ActivityScheduler(dispatch_queue_t queue, Fire fire)
    : queue_(std::move(queue)), state_(std::make_shared<State>()) {
    state_->fire = std::move(fire);
}

void ActivityScheduler::add(const std::string& key, const ActivityCriteria& criteria) {
    auto& e = state_->entries[key];
    e.criteria = criteria;
    if (criteria.interval > 0)
        arm(key, criteria.interval);
    else
        e.pending = false;
}

void ActivityScheduler::remove(const std::string& key) {
    state_->entries.erase(key);
}

void ActivityScheduler::finished(const std::string& key, long state) {
    auto it = state_->entries.find(key);
    if (it == state_->entries.end()) return;
    const auto& c = it->second.criteria;
    if (state == RELM_ACTIVITY_STATE_DEFER) {
        // Deferring comes before the repeat rule, so a one-shot activity is retried too, after 60
        // seconds if no grace period is set.
        arm(key, c.gracePeriod > 0 ? c.gracePeriod : 60);
    } else if (c.repeating && c.interval > 0) {
        // The interval counts from the finish: with 10 seconds and a run of 3, fires are 13
        // seconds apart.
        arm(key, c.interval);
    } else {
        it->second.pending = false;
        ++it->second.generation;
    }
}

bool ActivityScheduler::isPending(const std::string& key) const {
    auto it = state_->entries.find(key);
    return it != state_->entries.end() && it->second.pending;
}

void ActivityScheduler::arm(const std::string& key, double seconds) {
    auto& e = state_->entries[key];
    // Raising the number makes a timer armed earlier for this entry stale.
    uint64_t generation = ++e.generation;
    e.pending = true;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * double(NSEC_PER_SEC))),
                   queue_, [weak = std::weak_ptr<State>(state_), key, generation] {
                       // The weak pointer lets a timer outlive the scheduler; once locked, the
                       // state stays alive through the fire call.
                       auto state = weak.lock();
                       if (!state) return;
                       auto it = state->entries.find(key);
                       if (it == state->entries.end() || it->second.generation != generation)
                           return;
                       // Cleared before fire, so a callback that arms the key again keeps its new
                       // pending mark.
                       it->second.pending = false;
                       state->fire(key);
                   });
}
