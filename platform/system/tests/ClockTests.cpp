/*
 * Checks deadline arithmetic, the manual clock, delayed blocks and timer sources. Tests that need
 * controlled time create a `ManualClock` first, schedule work relative to it, then call `advance`
 * or `settle`, which return once the work due by then has run. That is why results filled in by
 * queue blocks are read directly after those calls, without further waiting. Leaving the scope of
 * the `ManualClock` brings the real clock back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fundra/FKDate.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"
#include "system/RunLoop.h"

namespace {

// A deadline counted from the moment of the call: 0.5 gives now plus 500,000,000 ns. Inside a
// block it therefore depends on when that block runs.
dispatch_time_t after(double seconds) {
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
}

TEST(DispatchTime, ArithmeticAndSpecialValues) {
    // Forever absorbs any offset; adding 5 must not wrap round to a small time.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_GT(base, 0u);
    EXPECT_EQ(dispatch_time(base, 1500), base + 1500);
    EXPECT_EQ(dispatch_time(base, -1500), base - 1500);
    // Even the largest offset stays a finite deadline, distinct from waiting forever.
    EXPECT_LT(dispatch_time(base, INT64_MAX), DISPATCH_TIME_FOREVER);
    // 1 - 100 would wrap below zero; the result stops at 1, since 0 means `DISPATCH_TIME_NOW`.
    EXPECT_EQ(dispatch_time(1, -100), 1u);
}

TEST(ManualClock, StandsStillAndMovesAbsoluteTime) {
    ManualClock clock(1000.0);
    EXPECT_TRUE(SystemClock::isManual());
    uint64_t t0 = SystemClock::now();
    EXPECT_DOUBLE_EQ(SystemClock::absoluteTime(), 1000.0);
    // The absolute time starts at 1000 and real time passing between the calls moves neither
    // reading.
    EXPECT_EQ(SystemClock::now(), t0);
    clock.advance(90);
    EXPECT_EQ(SystemClock::now(), t0 + 90 * NSEC_PER_SEC);
    EXPECT_DOUBLE_EQ(SystemClock::absoluteTime(), 1090.0);
}

TEST(ManualClock, BaseFrameworkDatesFollowIt) {
    {
        ManualClock clock(5000.0);
        EXPECT_DOUBLE_EQ(FKDate::date().timeIntervalSinceReferenceDate(), 5000.0);
        clock.advance(86400);
        EXPECT_DOUBLE_EQ(FKAbsoluteTimeGetCurrent(), 5000.0 + 86400);
    }
    // A manual time left in force would read 5000 + 86400 = 91400, far below this bound.
    EXPECT_GT(FKAbsoluteTimeGetCurrent(), 700000000.0) << "back on the real clock";
}

TEST(ManualClock, RealClockContinuesForwardAfterRemoval) {
    uint64_t left;
    {
        ManualClock clock;
        clock.advance(3600);
        // An hour ahead of where the clock began, though hardly any real time passed. The real
        // clock must carry on from here, or deadlines taken under the manual clock would lie in
        // the future again.
        left = SystemClock::now();
    }
    EXPECT_FALSE(SystemClock::isManual());
    EXPECT_GE(SystemClock::now(), left);
}

TEST(DispatchAfter, FiresInDueOrderAtItsOwnTime) {
    ManualClock clock;
    auto queue = dispatch_queue_create("after", nullptr);
    const uint64_t start = SystemClock::now();
    // Appended to only on the serial queue and read after the clock calls return, so it needs no
    // lock.
    std::vector<std::pair<std::string, uint64_t>> fired;
    auto record = [&](std::string name) {
        return [&, name] { fired.emplace_back(name, SystemClock::now() - start); };
    };
    dispatch_after(after(90), queue, record("refresh-90s"));
    dispatch_after(after(0.5), queue, record("announce-0.5s"));
    dispatch_after(after(1), queue, record("batch-1s"));
    dispatch_after(after(1), queue, record("batch-1s-second"));
    dispatch_after(DISPATCH_TIME_FOREVER, queue, record("never"));
    dispatch_after(DISPATCH_TIME_NOW, queue, record("now"));
    clock.settle();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, "now");
    // Passes the 0.5 s entry and stops 1 ms short of the 1 s entries. The entry records 0.5 s, not
    // 0.999 s: the clock halts at each deadline on its way.
    clock.advance(0.999);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1], std::make_pair(std::string("announce-0.5s"), NSEC_PER_SEC / 2));
    clock.advance(0.001);
    ASSERT_EQ(fired.size(), 4u);
    // The clock stands still between the two calls, so both have the same deadline and run in the
    // order they were added.
    EXPECT_EQ(fired[2].first, "batch-1s");
    EXPECT_EQ(fired[3].first, "batch-1s-second");
    // The total is now 0.999 + 0.001 + 88.9 = 89.9 s, just before the last entry.
    clock.advance(88.9);
    EXPECT_EQ(fired.size(), 4u);
    clock.advance(0.1);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[4], std::make_pair(std::string("refresh-90s"), 90 * NSEC_PER_SEC));
    // The block set for `DISPATCH_TIME_FOREVER` does not count as a pending timer.
    EXPECT_EQ(ManualClock::pendingTimerCount(), 0u);
}

TEST(DispatchAfter, WorkStartedByDueWorkRunsInTheSameAdvance) {
    ManualClock clock;
    auto queue = dispatch_queue_create("chain", nullptr);
    std::vector<double> times;
    const double start = SystemClock::absoluteTime();
    // Each step schedules the next one 10 s later, through another queue.
    std::function<void(int)> step = [&](int n) {
        times.push_back(SystemClock::absoluteTime() - start);
        if (n == 0) return;
        // The hop through a global queue means the next timer does not exist yet when this block
        // ends. The advance has to wait for that work before it moves on, or `after(10)` would
        // count from a later time.
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                       [&, n] { dispatch_after(after(10), queue, [&, n] { step(n - 1); }); });
    };
    dispatch_after(after(10), queue, [&] { step(3); });
    // Steps 3, 2, 1 and 0 run at 10, 20, 30 and 40 s, all inside one advance; the last 5 s find
    // nothing to do.
    clock.advance(45);
    EXPECT_EQ(times, (std::vector<double>{10, 20, 30, 40}));
}

TEST(DispatchAfter, MainQueueWorkRunsWhenTheMainThreadAdvances) {
    ManualClock clock;
    int fired = 0;
    dispatch_after(after(2), dispatch_get_main_queue(), [&] {
        dispatch_assert_queue(dispatch_get_main_queue());
        ++fired;
    });
    // The test runs on the main thread, so the advance itself runs due main-queue blocks and
    // `fired` can be a plain int.
    clock.advance(1);
    EXPECT_EQ(fired, 0);
    clock.advance(1);
    EXPECT_EQ(fired, 1);
}

TEST(TimerSource, RepeatsAtItsIntervalAndStopsWhenCancelled) {
    ManualClock clock;
    auto queue = dispatch_queue_create("timer", nullptr);
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    const uint64_t start = SystemClock::now();
    std::vector<uint64_t> fires;
    dispatch_source_set_event_handler(timer, [&] {
        dispatch_assert_queue(queue);
        fires.push_back((SystemClock::now() - start) / NSEC_PER_SEC);
    });
    // The first fire is due at 5 s and the interval is an hour; the schedule counts from this
    // call, not from the activation.
    dispatch_source_set_timer(timer, after(5), 3600 * NSEC_PER_SEC, NSEC_PER_SEC);
    clock.advance(10);
    EXPECT_TRUE(fires.empty()) << "a source does nothing before it is activated";
    dispatch_activate(timer);
    // The start time (5 s after creation) has passed: it fires at once, then every hour.
    clock.settle();
    EXPECT_EQ(fires, (std::vector<uint64_t>{10}));
    clock.advance(3 * 3600);
    // The late first fire at 10 s does not shift the rest: they stay at 5 s plus whole hours. The
    // clock has reached 10810 s, so 10805 is the last one due.
    EXPECT_EQ(fires, (std::vector<uint64_t>{10, 3605, 7205, 10805}));
    dispatch_source_cancel(timer);
    clock.advance(5 * 3600);
    EXPECT_EQ(fires.size(), 4u);
    EXPECT_EQ(ManualClock::pendingTimerCount(), 0u);
}

TEST(TimerSource, OneShotResetAndSuspend) {
    ManualClock clock;
    auto queue = dispatch_queue_create("timer", nullptr);
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    int fires = 0;
    dispatch_source_set_event_handler(timer, [&] { ++fires; });
    // An interval of forever makes the timer fire once.
    dispatch_source_set_timer(timer, after(1), DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    clock.advance(10);
    EXPECT_EQ(fires, 1);
    // Setting the timer again replaces the earlier schedule.
    dispatch_source_set_timer(timer, after(5), 2 * NSEC_PER_SEC, 0);
    dispatch_source_set_timer(timer, after(1), 2 * NSEC_PER_SEC, 0);
    // The clock goes from 10 to 11 s. Only the second setting's start is due there; the first one
    // would have fired at 15 s.
    clock.advance(1);
    EXPECT_EQ(fires, 2);
    // While suspended, fires are merged and delivered on resume as one call.
    dispatch_suspend(timer);
    // Up to 17 s the timer comes due at 13, 15 and 17 s.
    clock.advance(6);
    EXPECT_EQ(fires, 2);
    dispatch_resume(timer);
    clock.settle();
    EXPECT_EQ(fires, 3);
    // The single call after the resume reports the three merged fires in its data.
    EXPECT_EQ(dispatch_source_get_data(timer), 3u);
    dispatch_source_cancel(timer);
}

TEST(TimerSource, ManyTimersOnManyQueuesFireExactlyTheirCount) {
    ManualClock clock;
    constexpr int kTimers = 12;
    std::vector<dispatch_source_t> timers;
    // Sized at construction, as atomics cannot be moved by a growing vector.
    std::vector<std::atomic<int>> fires(kTimers);
    for (int i = 0; i < kTimers; ++i) {
        auto queue = dispatch_queue_create(("q" + std::to_string(i)).c_str(), nullptr);
        auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
        uint64_t interval = static_cast<uint64_t>(i + 1) * NSEC_PER_SEC;
        dispatch_source_set_event_handler(timer, [&fires, i, queue] {
            ++fires[i];
            // Each fire also hands work to a global queue and back.
            dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0),
                           [queue] { dispatch_async(queue, [] {}); });
        });
        dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, interval), interval,
                                  NSEC_PER_MSEC);
        dispatch_activate(timer);
        timers.push_back(timer);
    }
    clock.advance(60);
    // Timer i fires every i + 1 seconds: 60 times for i = 0, 60 / 7 = 8 times for i = 6, and 5
    // times for i = 11.
    for (int i = 0; i < kTimers; ++i) EXPECT_EQ(fires[i].load(), 60 / (i + 1)) << "timer " << i;
    for (auto& t : timers) dispatch_source_cancel(t);
}

TEST(TimerSource, MainQueueTimerRunsInTheRunLoop) {
    ManualClock clock;
    auto timer =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    int fires = 0;
    dispatch_source_set_event_handler(timer, [&] { ++fires; });
    dispatch_source_set_timer(timer, after(60), 60 * NSEC_PER_SEC, 0);
    dispatch_activate(timer);
    // Fires at 60, 120 and 180 s, the deadline itself included.
    clock.advance(180);
    EXPECT_EQ(fires, 3);
    // A bounded run under the manual clock returns once nothing is left to run.
    EXPECT_FALSE(SystemRunLoop::runFor(1000));
    // The next fire is due at 240 s; the run did not move the clock there, although its bound of
    // 1000 s lies beyond.
    EXPECT_EQ(fires, 3);
    dispatch_source_cancel(timer);
}

}  // namespace
