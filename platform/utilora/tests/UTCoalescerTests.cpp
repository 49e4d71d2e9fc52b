/*
 * Drives a coalescer with a hand-moved clock, so that the 5 s quiet delay and the 30 s cap are
 * checked without real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "system/ClockTesting.h"
#include "utilora/UTCoalescer.h"

namespace {

struct Fixture {
    ManualClock clock;
    dispatch_queue_t queue = dispatch_queue_create("test.coalescer", nullptr);
    std::shared_ptr<UTCoalescer> coalescer = UTCoalescer::create();
    std::atomic<int> actions{0};
    Fixture() {
        coalescer->setQueue(queue);
        coalescer->setMinimumDelay(5);
        coalescer->setMaximumDelay(30);
        // The handler captures this, so the fixture has to stay in place while the coalescer can
        // still fire.
        coalescer->setActionHandler([this] { ++actions; });
    }
};

}  // namespace

TEST(UTCoalescer, FiresTheMinimumDelayAfterTheLastTrigger) {
    Fixture f;
    f.coalescer->trigger();
    f.clock.advance(4);
    // Triggers at 0 s and 4 s put the action at 9 s: none yet at 8 s, one at 9 s.
    f.coalescer->trigger();
    f.clock.advance(4);
    EXPECT_EQ(f.actions, 0) << "the second trigger moved the action";
    f.clock.advance(1);
    EXPECT_EQ(f.actions, 1);
    f.clock.advance(60);
    EXPECT_EQ(f.actions, 1);
}

TEST(UTCoalescer, FiresAtMostTheMaximumDelayAfterTheFirstTrigger) {
    Fixture f;
    for (int i = 0; i < 12; ++i) {
        f.coalescer->trigger();
        f.clock.advance(3);
    }
    // Triggers every 3 s never leave 5 s of quiet; the maximum of 30 s ends the burst.
    EXPECT_EQ(f.actions, 1);
    // The cap fires at 30 s; the triggers at 30 s and 33 s form the next burst, due at 38 s, past
    // the loop's end at 36 s.
    f.clock.advance(10);
    EXPECT_EQ(f.actions, 2) << "the triggers after the first action start a new burst";
}

TEST(UTCoalescer, InvalidationDropsThePendingActionAndRunsItsHandlerOnce) {
    Fixture f;
    std::atomic<int> invalidations{0};
    f.coalescer->setInvalidationHandler([&] { ++invalidations; });
    f.coalescer->trigger();
    f.coalescer->invalidate();
    f.coalescer->invalidate();
    f.coalescer->trigger();
    f.clock.advance(60);
    EXPECT_EQ(f.actions, 0);
    EXPECT_EQ(invalidations, 1);
}
