/*
 * Checks that notification state and posts pass between processes as well as inside one. A test
 * runs the helper program with a command, then judges it by a line of its output and its exit
 * status. Both sides meet only through the notification's name: each process registers for it and
 * uses its own token. Where a delivery is awaited, the registration comes before the post, so the
 * post cannot slip by unseen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "TestRoot.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"
#include "system/Notify.h"
#include "system/RunLoop.h"

namespace {

// Multiplies before the cast, so parts of a second survive: 0.5 becomes 500000000 nanoseconds.
dispatch_time_t after(double seconds) {
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
}

class NotifyTest : public ::testing::Test {
  protected:
    // Set up before the test body runs, so helpers inherit the environment that names this root
    // and share its notification state.
    TestRoot root;
    const std::string helper = NSYSTEM_TEST_HELPER;

    // Returns the helper's exit status. Commands that print nothing, such as "post", leave the
    // output "", because the read ends when the helper exits.
    int runHelper(const std::vector<std::string>& args, std::string* output = nullptr) {
        HelperRun run = startHelper(helper, args);
        std::string line = readLine(run.out);
        if (output) *output = line;
        return waitHelper(run);
    }
};

TEST_F(NotifyTest, StateOutlivesTheProcessThatSetIt) {
    const std::string name = "com.korvane.plexon.uuidcache";
    // The largest 64-bit value shows that no bits are lost on the way. The helper has already
    // exited when this returns, so the state read below must live outside it.
    ASSERT_EQ(runHelper({"set", name, "18446744073709551615"}), 0);
    int token = -1;
    ASSERT_EQ(notify_register_check(name.c_str(), &token), NOTIFY_STATUS_OK);
    uint64_t state = 0;
    ASSERT_EQ(notify_get_state(token, &state), NOTIFY_STATUS_OK);
    EXPECT_EQ(state, UINT64_MAX);
    // And the other way round: set here, read by a new process.
    ASSERT_EQ(notify_set_state(token, 42), NOTIFY_STATUS_OK);
    std::string out;
    ASSERT_EQ(runHelper({"get", name}, &out), 0);
    EXPECT_EQ(out, "42");
    // Names are kept apart, also names that differ only in characters a file name cannot hold.
    std::string value;
    // A name without state reads as 0; 42 here would mean that it shares storage with the first
    // name.
    ASSERT_EQ(runHelper({"get", "LGLedgra:com/korvane"}, &value), 0);
    EXPECT_EQ(value, "0");
    EXPECT_EQ(notify_cancel(token), NOTIFY_STATUS_OK);
}

TEST_F(NotifyTest, PostFromAnotherProcessReachesDispatchRegistrations) {
    const std::string name = "LGLedgra:LGCirrakAccountDidChangeNotification";
    auto sem = dispatch_semaphore_create(0);
    auto queue = dispatch_queue_create("notify", nullptr);
    // Written on the queue and read by the test's thread, hence atomic.
    std::atomic<int> seenToken{-1};
    int token = -1;
    ASSERT_EQ(notify_register_dispatch(name.c_str(), &token, queue,
                                       [&](int t) {
                                           dispatch_assert_queue(queue);
                                           seenToken = t;
                                           dispatch_semaphore_signal(sem);
                                       }),
              NOTIFY_STATUS_OK);
    EXPECT_TRUE(notify_is_valid_token(token));
    ASSERT_EQ(runHelper({"post", name}), 0);
    // The wait gives 0 only when signalled, so a lost post fails after 30 seconds instead of
    // hanging the test.
    ASSERT_EQ(dispatch_semaphore_wait(sem, after(30)), 0);
    EXPECT_EQ(seenToken.load(), token);
    EXPECT_EQ(notify_cancel(token), NOTIFY_STATUS_OK);
    EXPECT_FALSE(notify_is_valid_token(token));
    EXPECT_EQ(notify_cancel(token), NOTIFY_STATUS_INVALID_TOKEN);
}

TEST_F(NotifyTest, PostHereReachesAnotherProcessWithTheNewState) {
    const std::string name = "com.korvane.plexon.ondemandcachechanged";
    HelperRun watcher = startHelper(helper, {"watch", name});
    // The helper prints "ready" after it has registered; a post made sooner could be missed.
    ASSERT_EQ(readLine(watcher.out), "ready");
    int token = -1;
    ASSERT_EQ(notify_register_check(name.c_str(), &token), NOTIFY_STATUS_OK);
    // The state goes in before the post, because the helper reads it while handling the delivery.
    ASSERT_EQ(notify_set_state(token, 7), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post(name.c_str()), NOTIFY_STATUS_OK);
    EXPECT_EQ(readLine(watcher.out), "posted 7");
    // Closes the helper's input, which ends its watch loop with status 0.
    EXPECT_EQ(waitHelper(watcher), 0);
}

TEST_F(NotifyTest, RunLoopUnderTheManualClockWaitsForAPostFromOutside) {
    ManualClock clock;
    const std::string name = "com.korvane.provisa.servicesChanged";
    int deliveries = 0;
    int token = -1;
    ASSERT_EQ(notify_register_dispatch(name.c_str(), &token, dispatch_get_main_queue(),
                                       [&](int) { ++deliveries; }),
              NOTIFY_STATUS_OK);
    HelperRun poster = startHelper(helper, {"post", name});
    // The helper starts up in real time while this process is on a manual clock, so the loop has
    // to wait for an event from outside. The condition ends it at the first delivery.
    EXPECT_TRUE(SystemRunLoop::runFor(30, [&] { return deliveries > 0; }));
    EXPECT_EQ(waitHelper(poster), 0);
    EXPECT_EQ(deliveries, 1);
    notify_cancel(token);
}

// A new token's first check answers 1 although nothing was posted, and that check clears it. Only
// then does 0 mean "no post", and 1 a real one.
TEST_F(NotifyTest, CheckTokensSeePostsSinceTheLastCheck) {
    int token = -1;
    ASSERT_EQ(notify_register_check("com.korvane.test.check", &token), NOTIFY_STATUS_OK);
    int check = -1;
    ASSERT_EQ(notify_check(token, &check), NOTIFY_STATUS_OK);
    EXPECT_EQ(check, 1);
    ASSERT_EQ(notify_check(token, &check), NOTIFY_STATUS_OK);
    EXPECT_EQ(check, 0);
    ASSERT_EQ(runHelper({"post", "com.korvane.test.check"}), 0);
    ASSERT_EQ(notify_check(token, &check), NOTIFY_STATUS_OK);
    EXPECT_EQ(check, 1);
    notify_cancel(token);
}

TEST_F(NotifyTest, RefusesBadNamesAndTokens) {
    int token = 5;
    EXPECT_EQ(notify_register_check("", &token), NOTIFY_STATUS_INVALID_NAME);
    // A refused registration overwrites the caller's token, here 5, with -1.
    EXPECT_EQ(token, -1);
    EXPECT_EQ(notify_register_check(nullptr, &token), NOTIFY_STATUS_INVALID_NAME);
    EXPECT_EQ(notify_post(std::string(600, 'a').c_str()), NOTIFY_STATUS_INVALID_NAME);
    uint64_t state = 0;
    EXPECT_EQ(notify_get_state(12345, &state), NOTIFY_STATUS_INVALID_TOKEN);
    EXPECT_EQ(notify_set_state(12345, 1), NOTIFY_STATUS_INVALID_TOKEN);
    EXPECT_EQ(notify_register_dispatch("x", &token, nullptr, [](int) {}),
              NOTIFY_STATUS_INVALID_REQUEST);
    // Names that look like paths stay inside the notification directory.
    ASSERT_EQ(notify_register_check("../../escape", &token), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_set_state(token, 9), NOTIFY_STATUS_OK);
    // A missing file reads as "", so these two lines show that no state was written outside the
    // directory.
    EXPECT_EQ(root.read("/escape.state"), "");
    EXPECT_EQ(root.read("/var/run/escape.state"), "");
}

}  // namespace
