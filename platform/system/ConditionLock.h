// A condition lock: a mutual-exclusion lock that carries an integer condition, so that a thread
// can wait to take the lock until the condition has a given value. Timed waits read the system
// clock, so under a test's manual clock they end when the clock passes their deadline.
//
//     SystemConditionLock lock(0);
//     lock.lock();  ... lock.unlockWithCondition(1);            // finisher
//     if (lock.lockWhenCondition(1, deadline)) { ...; lock.unlock(); }  // waiter
#pragma once

#include <cstdint>
#include <memory>

#include "system/Clock.h"

class SystemConditionLock {
  public:
    explicit SystemConditionLock(int64_t condition = 0);
    ~SystemConditionLock();
    SystemConditionLock(const SystemConditionLock&) = delete;
    SystemConditionLock& operator=(const SystemConditionLock&) = delete;

    // The condition as last set (read without taking the lock).
    int64_t condition() const;

    void lock();
    void unlock();
    // Takes the lock once the condition equals `condition`; false when `deadline` passed first
    // (DISPATCH_TIME_FOREVER waits for ever).
    bool lockWhenCondition(int64_t condition, dispatch_time_t deadline = DISPATCH_TIME_FOREVER);
    // Takes the lock, false when `deadline` passed first.
    bool lockBeforeDeadline(dispatch_time_t deadline);
    // Sets the condition, releases the lock and wakes the waiters.
    void unlockWithCondition(int64_t condition);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
