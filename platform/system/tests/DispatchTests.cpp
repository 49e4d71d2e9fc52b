/*
 * Exercises queues, groups, semaphores, once tokens, activities, locks, the main queue and signal
 * sources from the caller's side. Blocks record what they did in locals captured by reference, so
 * each test waits through a sync block, group, semaphore or run loop before it reads them. Some
 * tests use real threads and the real clock to stress hand-offs, with 30 s waits as a bound
 * against hanging. Those with a `ManualClock` move time themselves and check which waits end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "system/Activity.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"
#include "system/Lock.h"
#include "system/RunLoop.h"

namespace {

// Counts from the clock in force, real or manual, at the moment of the call.
dispatch_time_t after(double seconds) {
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
}

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
    auto queue = dispatch_queue_create("com.korvane.test.serial", DISPATCH_QUEUE_SERIAL);
    std::vector<int> order;
    std::atomic<int> running{0};
    // `overlapped` and `order` are plain variables: the queue's one-at-a-time rule is what keeps
    // their writes apart.
    bool overlapped = false;
    for (int i = 0; i < 500; ++i) {
        dispatch_async(queue, [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // An empty synchronous block serves as a barrier: it runs after the 500 queued before it, so
    // their results are complete when it returns.
    dispatch_sync(queue, [] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, LabelAndAssertions) {
    auto queue = dispatch_queue_create("com.korvane.provisad.startupQueue", nullptr);
    auto other = dispatch_queue_create("other", nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(queue), "com.korvane.provisad.startupQueue");
    // Both start at the opposite of the expected value, so a block that never ran would fail the
    // checks.
    bool onQueue = false, onOther = true;
    dispatch_sync(queue, [&] {
        dispatch_assert_queue(queue);
        dispatch_assert_queue_not(other);
        onQueue = dispatch_queue_is_current(queue);
        onOther = dispatch_queue_is_current(other);
        // A synchronous call from inside a block keeps the caller's queue current.
        dispatch_sync(other, [&] { EXPECT_TRUE(dispatch_queue_is_current(queue)); });
    });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(dispatch_queue_is_current(queue));
}

TEST(SerialQueueDeathTest, AssertionAndSelfSyncEndTheProcess) {
    // This style runs the test afresh in a new process instead of only forking, which matters when
    // worker threads already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = dispatch_queue_create("com.korvane.test.assert", nullptr);
    EXPECT_DEATH(dispatch_assert_queue(queue), "expected to execute on queue");
    // The inner call would wait for a queue that its own caller holds and never return; the
    // process ends with a message instead.
    EXPECT_DEATH(dispatch_sync(queue, [&] { dispatch_sync(queue, [] {}); }),
                 "already owned by current thread");
}

TEST(SerialQueue, TargetQueueSerialisesWithItsTarget) {
    auto target = dispatch_queue_create("target", nullptr);
    auto a = dispatch_queue_create_with_target("a", nullptr, target);
    auto b = dispatch_queue_create_with_target("b", nullptr, target);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto body = [&] {
        // Blocks from both queues share the counter, so an overlap between `a` and `b` shows as
        // well as one inside a single queue. The yield makes such an overlap likelier.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        running.fetch_sub(1);
    };
    for (int i = 0; i < 200; ++i) {
        dispatch_async(a, body);
        dispatch_async(b, body);
    }
    // A block on `a` also counts as running on the target. Together with the next line this drains
    // both queues before the counters go out of scope.
    dispatch_sync(a, [&] { dispatch_assert_queue(target); });
    dispatch_sync(b, [] {});
    EXPECT_FALSE(overlapped.load());
}

TEST(SerialQueue, SuspendAndInactive) {
    auto queue = dispatch_queue_create("s", nullptr);
    std::atomic<int> runs{0};
    dispatch_suspend(queue);
    dispatch_async(queue, [&] { ++runs; });
    auto sem = dispatch_semaphore_create(0);
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [&] { dispatch_semaphore_signal(sem); });
    // Proves the workers took a job queued after the suspended one, so a count of 0 below does not
    // just mean that none had started yet.
    dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(runs.load(), 0);
    dispatch_resume(queue);
    dispatch_sync(queue, [] {});
    EXPECT_EQ(runs.load(), 1);

    auto inactive = dispatch_queue_create(
        "com.korvane.glimora.index",
        dispatch_queue_attr_make_with_qos_class(
            dispatch_queue_attr_make_initially_inactive(DISPATCH_QUEUE_SERIAL),
            QOS_CLASS_BACKGROUND, 0));
    EXPECT_EQ(dispatch_queue_get_qos_class(inactive, nullptr), QOS_CLASS_BACKGROUND);
    // Queued before the activation, so it has to be kept and run later; the count then goes from 1
    // to 2.
    dispatch_async(inactive, [&] { ++runs; });
    dispatch_activate(inactive);
    dispatch_sync(inactive, [] {});
    EXPECT_EQ(runs.load(), 2);
}

// A synchronous block on an idle queue may run on the caller's thread: it still owns the queue,
// blocks queued meanwhile run after it in order, and it waits for blocks queued before it.
TEST(SerialQueue, SyncBlockKeepsTheQueueOrder) {
    auto queue = dispatch_queue_create("sync.order", nullptr);
    std::vector<int> order;
    dispatch_sync(queue, [&] {
        dispatch_assert_queue(queue);
        for (int i = 0; i < 100; ++i) dispatch_async(queue, [&, i] { order.push_back(i); });
        // Pushed after 100 blocks were queued and still first in the result: those blocks wait
        // until this one gives up the queue.
        order.push_back(-1);
    });
    dispatch_sync(queue, [] {});
    ASSERT_EQ(order.size(), 101u);
    EXPECT_EQ(order[0], -1);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i) + 1], i);

    order.clear();
    auto gate = dispatch_semaphore_create(0);
    auto running = dispatch_semaphore_create(0);
    // Holds the queue until the gate opens, so that the synchronous call below meets a busy queue.
    dispatch_async(queue, [&] {
        dispatch_semaphore_signal(running);
        dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER);
        order.push_back(1);
    });
    dispatch_semaphore_wait(running, DISPATCH_TIME_FOREVER);
    // This thread may call before or after the gate opens. Either way block 1 was queued first, so
    // the order is 1, 2.
    std::thread caller([&] { dispatch_sync(queue, [&] { order.push_back(2); }); });
    dispatch_semaphore_signal(gate);
    caller.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(GlobalQueue, RunsBlocksConcurrentlyAndBlockingBlocksDoNotStarveOthers) {
    auto global = dispatch_get_global_queue(QOS_CLASS_UTILITY, 0);
    // The low priority and the utility class name the same queue, while the default class has its
    // own.
    EXPECT_EQ(global, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0));
    EXPECT_NE(global, dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0));
    // 32 blocks that each wait for all the others: only possible when they run side by side.
    constexpr int kBlocks = 32;
    auto group = dispatch_group_create();
    std::atomic<int> arrived{0};
    auto all = dispatch_semaphore_create(0);
    for (int i = 0; i < kBlocks; ++i) {
        dispatch_group_async(group, global, [&] {
            if (arrived.fetch_add(1) + 1 == kBlocks) {
                // The last block to arrive gives 32 permits, one for each block including itself.
                // A pool that kept fewer than 32 blocks running while others wait would never get
                // here.
                for (int j = 0; j < kBlocks; ++j) dispatch_semaphore_signal(all);
            }
            dispatch_semaphore_wait(all, DISPATCH_TIME_FOREVER);
        });
    }
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(arrived.load(), kBlocks);
}

TEST(Group, NotifyRunsOnceWhenEmptyAndWaitTimesOutWithTheClock) {
    ManualClock clock;
    auto group = dispatch_group_create();
    auto queue = dispatch_queue_create("g", nullptr);
    std::atomic<int> notified{0};
    // Entered twice, so that a single leave later can be shown not to be enough.
    dispatch_group_enter(group);
    dispatch_group_enter(group);
    dispatch_group_notify(group, queue, [&] { ++notified; });
    // The group is not empty, so a wait with no time to spare times out with a nonzero result.
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);

    // A timed wait on a worker ends when the clock passes its deadline.
    std::atomic<long> waitResult{-1};
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [&] { waitResult = dispatch_group_wait(group, after(10)); });
    // The wait's deadline is 10 s, taken when the block runs. At 9.5 s it still waits, and at 10.5
    // s it has ended.
    clock.advance(9.5);
    EXPECT_EQ(waitResult.load(), -1);
    clock.advance(1);
    // Nonzero means a timeout, but -1 is also the starting value, so the next line checks
    // separately that the wait returned.
    EXPECT_NE(waitResult.load(), 0);
    EXPECT_NE(waitResult.load(), -1);

    dispatch_group_leave(group);
    // One of the two entries is still open, so the notification must hold back.
    clock.settle();
    EXPECT_EQ(notified.load(), 0);
    dispatch_group_leave(group);
    clock.settle();
    EXPECT_EQ(notified.load(), 1);
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    // Notifying an empty group runs at once.
    dispatch_group_notify(group, queue, [&] { ++notified; });
    clock.settle();
    EXPECT_EQ(notified.load(), 2);
}

TEST(GroupDeathTest, UnbalancedLeaveEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto group = dispatch_group_create();
    EXPECT_DEATH(dispatch_group_leave(group), "Unbalanced");
}

TEST(Semaphore, CountsSignalsAndTimedWaitsFollowTheClock) {
    // A negative count is refused with null.
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
    auto sem = dispatch_semaphore_create(2);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    // The two permits are used up, so the third wait times out.
    EXPECT_NE(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    dispatch_semaphore_signal(sem);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);

    // A deadline centuries away is waited for like any other.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [sem] { dispatch_semaphore_signal(sem); });
    // The largest offset is about 292 years; an overflow on the way to the real wait would end it
    // at once with a timeout.
    EXPECT_EQ(dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, INT64_MAX)), 0);

    ManualClock clock;
    std::atomic<long> result{-1};
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [&] { result = dispatch_semaphore_wait(sem, after(5)); });
    clock.advance(4.999);
    EXPECT_EQ(result.load(), -1);
    // Reaches exactly 5 s, which is enough: the deadline itself counts as passed.
    clock.advance(0.001);
    EXPECT_EQ(result.load(), 1);

    // A signal before the deadline wins.
    result = -1;
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [&] { result = dispatch_semaphore_wait(sem, after(5)); });
    clock.advance(1);
    // Sent at 1 s of the 5 s, so the wait answers 0 rather than 1.
    dispatch_semaphore_signal(sem);
    clock.settle();
    EXPECT_EQ(result.load(), 0);
}

// Hand-offs come in quick chains here, so that waiters spin as well as sleep and workers take
// jobs while spinning as well as after a wake-up: every signal and every job must still arrive.
TEST(Semaphore, EverySignalReachesOneWaiterInQuickHandOffs) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    auto sem = dispatch_semaphore_create(0);
    std::atomic<int> taken{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kThreads; ++t) {
        waiters.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The 30 s are real time here and only keep a lost signal from hanging the test.
                if (dispatch_semaphore_wait(sem, after(30)) == 0)
                    ++taken;
                else
                    ++timedOut;
            }
        });
    }
    std::thread signaller([&] {
        for (int i = 0; i < kThreads * kRounds; ++i) {
            // Now and then a pause long enough for the waiters to give up spinning and sleep.
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            dispatch_semaphore_signal(sem);
        }
    });
    signaller.join();
    for (auto& w : waiters) w.join();
    // 4 threads of 2000 rounds match the 8000 signals, so every wait must succeed.
    EXPECT_EQ(taken.load(), kThreads * kRounds);
    EXPECT_EQ(timedOut.load(), 0);
    // No permit is left over: a signal counted twice would show here.
    EXPECT_NE(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
}

// The common shape of a wait for a block: the block signals the waiter's own semaphore (or
// leaves its group) by reference, and the waiter lets it go as soon as it returns. The signal
// must not touch it once the waiter can return (the sanitizer sees it otherwise).
TEST(Semaphore, AWaiterMayLetGoOfItsSemaphoreAndGroupAsSoonAsItReturns) {
    auto global = dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
        auto sem = dispatch_semaphore_create(0);
        // Captured by reference on purpose. A copy would keep the semaphore alive during the
        // signal and hide a late access to it.
        dispatch_async(global, [&sem] { dispatch_semaphore_signal(sem); });
        // Adds 1 for each timeout, so one check after the loops covers all 4000 waits.
        failed += dispatch_semaphore_wait(sem, after(30)) != 0;
    }
    for (int i = 0; i < 2000; ++i) {
        auto group = dispatch_group_create();
        dispatch_group_enter(group);
        dispatch_async(global, [&group] { dispatch_group_leave(group); });
        failed += dispatch_group_wait(group, after(30)) != 0;
    }
    EXPECT_EQ(failed, 0);
}

TEST(Group, WaitSeesEachLeaveOfAQuickChain) {
    auto global = dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    std::atomic<int> ran{0};
    int incomplete = 0;
    for (int i = 0; i < 3000; ++i) {
        auto group = dispatch_group_create();
        dispatch_group_async(group, global, [&] { ++ran; });
        // Every hundredth round, 30 in all, holds the group open about 0.3 ms longer, which mixes
        // slow waits with the quick ones.
        if (i % 100 == 0) {
            dispatch_group_enter(group);
            // Holds its own reference to the group, as the loop may drop its handle while the
            // leave is still returning.
            dispatch_after(after(0.0003), global, [group] { dispatch_group_leave(group); });
        }
        incomplete += dispatch_group_wait(group, after(30)) != 0;
    }
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(ran.load(), 3000);
}

TEST(GlobalQueue, JobsHandedOnFromJobsAndFromOutsideAllRun) {
    // A chain where each block queues the next on a queue of its own (the job comes while the
    // worker that ran the last one may still be looking for work), alongside bursts from a
    // thread outside the pool.
    constexpr int kChain = 3000;
    constexpr int kBurst = 3000;
    auto done = dispatch_semaphore_create(0);
    std::atomic<int> chained{0}, burst{0};
    // Counts down from 2999 to 0, which makes 3000 runs. The queued blocks call it by reference,
    // so the test must not end before `done` is signalled.
    std::function<void(int)> step = [&](int left) {
        ++chained;
        if (left == 0) {
            dispatch_semaphore_signal(done);
            return;
        }
        // The pending block keeps this queue in use after the local handle is gone.
        auto next = dispatch_queue_create("chain", nullptr);
        dispatch_async(next, [&step, left] { step(left - 1); });
    };
    dispatch_async(dispatch_queue_create("chain", nullptr), [&] { step(kChain - 1); });
    auto group = dispatch_group_create();
    auto global = dispatch_get_global_queue(QOS_CLASS_UTILITY, 0);
    for (int i = 0; i < kBurst; ++i) {
        dispatch_group_async(group, global, [&] { ++burst; });
        // Yields now and then so that jobs arrive in bursts with small gaps.
        if (i % 16 == 0) std::this_thread::yield();
    }
    EXPECT_EQ(dispatch_group_wait(group, after(30)), 0);
    EXPECT_EQ(dispatch_semaphore_wait(done, after(30)), 0);
    EXPECT_EQ(burst.load(), kBurst);
    EXPECT_EQ(chained.load(), kChain);
}

TEST(Once, RunsExactlyOnceUnderContention) {
    dispatch_once_t token;  // a fresh token per run: the group wait below outlives every use
    std::atomic<int> runs{0};
    auto group = dispatch_group_create();
    for (int i = 0; i < 16; ++i) {
        dispatch_group_async(group, dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [&] {
            dispatch_once(&token, [&] { ++runs; });
            // Holds for the blocks that lost the race too: `dispatch_once` returns to them only
            // after the winner's block has finished.
            EXPECT_EQ(runs.load(), 1);
        });
    }
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(runs.load(), 1);
}

TEST(Activity, RunsItsBlockInPlace) {
    auto queue = dispatch_queue_create("activity", nullptr);
    bool ran = false;
    dispatch_sync(queue, [&] {
        // The block runs before the call returns and on the same queue, which is why a plain bool
        // is enough.
        os_activity_initiate("com.korvane.purgard.low_disk_event", OS_ACTIVITY_FLAG_DEFAULT,
                             [&] { ran = dispatch_queue_is_current(queue); });
    });
    EXPECT_TRUE(ran);
}

TEST(UnfairLock, ExcludesAndTracksItsOwner) {
    os_unfair_lock lock = OS_UNFAIR_LOCK_INIT;
    // A plain long guarded only by the lock: two increments at once could lose one and leave the
    // total below 8 * 1000.
    long counter = 0;
    auto group = dispatch_group_create();
    for (int i = 0; i < 8; ++i) {
        dispatch_group_async(group, dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [&] {
            for (int j = 0; j < 1000; ++j) {
                os_unfair_lock_lock(&lock);
                os_unfair_lock_assert_owner(&lock);
                ++counter;
                os_unfair_lock_unlock(&lock);
            }
        });
    }
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(counter, 8000);
    os_unfair_lock_assert_not_owner(&lock);
    EXPECT_TRUE(os_unfair_lock_trylock(&lock));
    {
        bool other = true;
        // The block may run on this very thread, as the queue is idle. The attempt fails either
        // way, because the lock is held and is not recursive.
        dispatch_sync(dispatch_queue_create("x", nullptr),
                      [&] { other = os_unfair_lock_trylock(&lock); });
        EXPECT_FALSE(other);
    }
    os_unfair_lock_unlock(&lock);
}

TEST(UnfairLockDeathTest, UnlockByAnotherThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    os_unfair_lock lock = OS_UNFAIR_LOCK_INIT;
    // The lock was never taken, so the calling thread is not its owner and the unlock ends the
    // process.
    EXPECT_DEATH(os_unfair_lock_unlock(&lock), "not owned");
}

TEST(MainQueue, RunsOnlyInTheRunLoopInOrder) {
    ASSERT_TRUE(SystemRunLoop::isMainThread());
    // Touched only by main-queue blocks and this test, both on the main thread, so it needs no
    // lock.
    std::vector<int> order;
    auto main = dispatch_get_main_queue();
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [&, main] {
        for (int i = 0; i < 3; ++i)
            dispatch_async(main, [&, i] {
                dispatch_assert_queue(dispatch_get_main_queue());
                order.push_back(i);
            });
    });
    // Returns as soon as the condition holds; the 10 s are only a bound.
    EXPECT_TRUE(SystemRunLoop::runFor(10, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // dispatch_sync to the main queue from a worker waits for the run loop.
    std::atomic<bool> done{false};
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [&] {
        dispatch_sync(dispatch_get_main_queue(), [&] { order.push_back(3); });
        // Set after the synchronous call returns, so waiting for it shows that the worker was
        // released, not merely that the main block ran.
        done = true;
    });
    EXPECT_TRUE(SystemRunLoop::runFor(10, [&] { return done.load(); }));
    EXPECT_EQ(order.back(), 3);
}

TEST(MainQueue, RunUntilIdleFollowsWorkAcrossQueues) {
    std::vector<std::string> trail;
    auto queue = dispatch_queue_create("hop", nullptr);
    dispatch_async(dispatch_get_main_queue(), [&] {
        trail.push_back("main1");
        dispatch_async(queue, [&] {
            dispatch_async(dispatch_get_main_queue(), [&] { trail.push_back("main2"); });
        });
    });
    // The answer counts the two main-queue blocks and not the hop between them. While that hop
    // runs the main queue is empty, so the loop must also wait for the workers before it calls
    // itself idle.
    EXPECT_EQ(SystemRunLoop::runUntilIdle(), 2u);
    EXPECT_EQ(trail, (std::vector<std::string>{"main1", "main2"}));
}

TEST(SignalSource, DeliversSignalsOnItsQueueEvenWhenIgnored) {
    // Sets the disposition that the source has to work around and later put back.
    signal(SIGUSR1, SIG_IGN);
    auto queue = dispatch_queue_create("signals", nullptr);
    auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGUSR1, 0, queue);
    ASSERT_NE(source, nullptr);
    auto sem = dispatch_semaphore_create(0);
    std::atomic<bool> onQueue{false};
    dispatch_source_set_event_handler(source, [&] {
        onQueue = dispatch_queue_is_current(queue);
        dispatch_semaphore_signal(sem);
    });
    auto cancelled = dispatch_semaphore_create(0);
    // Signals a semaphore of its own, so that the test can wait for the cancellation to finish
    // before it looks at the disposition.
    dispatch_source_set_cancel_handler(source, [&] { dispatch_semaphore_signal(cancelled); });
    dispatch_activate(source);
    raise(SIGUSR1);
    EXPECT_EQ(dispatch_semaphore_wait(sem, after(30)), 0);
    EXPECT_TRUE(onQueue.load());
    dispatch_source_cancel(source);
    EXPECT_EQ(dispatch_semaphore_wait(cancelled, after(30)), 0);
    EXPECT_TRUE(dispatch_source_testcancel(source));
    // After the last source is cancelled the earlier disposition (ignored) is back.
    struct sigaction now {};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Puts back the default, so that the ignored signal does not carry over into later tests.
    signal(SIGUSR1, SIG_DFL);
    // Signal 0 is no real signal and SIGKILL cannot be caught, so neither gets a source.
    EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, 0, 0, queue), nullptr);
    EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGKILL, 0, queue), nullptr);
}

}  // namespace
