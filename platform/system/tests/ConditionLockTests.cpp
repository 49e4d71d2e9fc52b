/*
 * Checks that waiting for a condition value takes the lock when that value is set, and gives up at
 * a deadline on the manual clock. A queue block does the waiting while the test thread changes the
 * condition or the time.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "system/ClockTesting.h"
#include "system/ConditionLock.h"
#include "system/Dispatch.h"

namespace {

TEST(ConditionLock, AWaiterTakesTheLockOnceTheConditionIsSet) {
    SystemConditionLock lock(0);
    auto queue = dispatch_queue_create("condition.waiter", DISPATCH_QUEUE_SERIAL);
    auto done = dispatch_semaphore_create(0);
    std::atomic<bool> took{false};
    dispatch_async(queue, [&] {
        took = lock.lockWhenCondition(1);
        lock.unlock();
        dispatch_semaphore_signal(done);
    });
    // Succeeds whether or not the block already waits: the condition is 0 and the block wants 1.
    lock.lock();
    EXPECT_FALSE(took);
    lock.unlockWithCondition(1);
    ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)),
              0);
    EXPECT_TRUE(took);
    EXPECT_EQ(lock.condition(), 1);
}

TEST(ConditionLock, TimedWaitsEndWhenTheManualClockPassesTheDeadline) {
    ManualClock clock;
    SystemConditionLock lock(0);
    auto queue = dispatch_queue_create("condition.timed", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> outcome{-1};
    dispatch_async(queue, [&] {
        outcome =
            lock.lockWhenCondition(1, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)) ? 1 : 0;
    });
    clock.advance(4.9);
    EXPECT_EQ(outcome, -1) << "the wait ended before its deadline";
    // The total of 5.1 s passes the 5 s deadline.
    clock.advance(0.2);
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(lock.lockWhenCondition(0, DISPATCH_TIME_NOW)) << "a failed wait left it taken";
    lock.unlock();
}

}  // namespace
