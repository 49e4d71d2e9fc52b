// The condition lock on the library's waitable, so timed waits follow the manual clock.

#include "system/ConditionLock.h"

#include <atomic>
#include <mutex>

#include "Runtime.h"

// One waitable serves every waiter, whichever condition it wants, so each release wakes it and the
// waiters test again for themselves.
struct SystemConditionLock::State {
    nsys::Waitable waitable;  // its mutex guards `held` and `condition`
    bool held = false;
    // Atomic because condition() reads it without taking the mutex; the answer may be out of date
    // as soon as it is returned.
    std::atomic<int64_t> condition{0};
};

SystemConditionLock::SystemConditionLock(int64_t condition) : state_(std::make_unique<State>()) {
    state_->condition = condition;
}

SystemConditionLock::~SystemConditionLock() = default;

int64_t SystemConditionLock::condition() const {
    return state_->condition.load();
}

void SystemConditionLock::lock() {
    lockBeforeDeadline(DISPATCH_TIME_FOREVER);
}

bool SystemConditionLock::lockBeforeDeadline(dispatch_time_t deadline) {
    std::unique_lock<std::mutex> guard(state_->waitable.mutex);
    // The test and the setting of `held` happen under the same mutex, so of several woken waiters
    // only one takes the lock. On a timeout nothing has changed.
    if (!state_->waitable.wait(guard, deadline, [&] { return !state_->held; })) return false;
    state_->held = true;
    return true;
}

bool SystemConditionLock::lockWhenCondition(int64_t condition, dispatch_time_t deadline) {
    std::unique_lock<std::mutex> guard(state_->waitable.mutex);
    if (!state_->waitable.wait(guard, deadline, [&] {
            // Both must hold at once: a free lock with another condition value leaves the waiter
            // asleep.
            return !state_->held && state_->condition.load() == condition;
        }))
        return false;
    state_->held = true;
    return true;
}

void SystemConditionLock::unlock() {
    std::lock_guard<std::mutex> guard(state_->waitable.mutex);
    state_->held = false;
    state_->waitable.wake();
}

void SystemConditionLock::unlockWithCondition(int64_t condition) {
    std::lock_guard<std::mutex> guard(state_->waitable.mutex);
    // The new value and the release become visible together under the mutex, so no waiter finds
    // the lock free with the old condition. After a release with 1, a waiter for 2 goes on
    // waiting.
    state_->condition = condition;
    state_->held = false;
    state_->waitable.wake();
}
