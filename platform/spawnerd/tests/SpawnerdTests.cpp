/*
 * Checks, inside the test process, how launch descriptions are parsed, when scheduled activities
 * fire and how the launcher spaces its attempts to start a program. Time comes from a ManualClock,
 * so waits of days take no real time and both sides of a deadline can be tested. The launcher
 * tests feed parsed JSON to a real Launcher on a temporary device root, then read its state back
 * through its list command. The programs they start are real processes, so those tests poll for an
 * attempt to end before they move the clock on.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ActivityScheduler.h"
#include "LaunchDescription.h"
#include "Launcher.h"
#include "fundra/DeviceRootTesting.h"
#include "relm/LaunchProtocol.h"
#include "relm/ServicePaths.h"
#include "relm/relm.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

TEST(LaunchDescription, ParsesAFullDescription) {
    std::string error;
    auto d = LaunchDescription::parse(R"({
        "Label": "com.korvane.purgard", "ProgramArguments": ["/usr/libexec/purgard", "-v"],
        "EnvironmentVariables": {"A": "b"}, "Services": ["com.korvane.purgard"],
        "EventStreams": ["com.korvane.dispatch.vfs"],
        "Activities": {"com.korvane.purgard.daily": {"Interval": 86400, "GracePeriod": 300,
                       "Repeating": true, "Priority": "Utility"}},
        "KeepAlive": true, "ThrottleInterval": 2})",
                                      &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->label, "com.korvane.purgard");
    // The description has no "Program" key, so the path comes from the first entry of
    // ProgramArguments, which also stays in the arguments as argv[0].
    EXPECT_EQ(d->program, "/usr/libexec/purgard");
    EXPECT_EQ(d->arguments, (std::vector<std::string>{"/usr/libexec/purgard", "-v"}));
    EXPECT_EQ(d->environment, (std::map<std::string, std::string>{{"A", "b"}}));
    EXPECT_EQ(d->services, std::vector<std::string>{"com.korvane.purgard"});
    EXPECT_EQ(d->eventStreams, std::vector<std::string>{"com.korvane.dispatch.vfs"});
    ASSERT_EQ(d->activities.size(), 1u);
    const ActivityCriteria& daily = d->activities.at("com.korvane.purgard.daily");
    EXPECT_EQ(daily.interval, 86400);
    EXPECT_EQ(daily.gracePeriod, 300);
    EXPECT_TRUE(daily.repeating);
    EXPECT_TRUE(d->keepAlive);
    // RunAtLoad is absent from the text, so this checks its default.
    EXPECT_FALSE(d->runAtLoad);
    EXPECT_EQ(d->throttleInterval, 2);
}

// Each text breaks one rule: not an object, no label, a label with a path in it, a relative
// program, a service name with a slash, an unknown key, an equals sign in a variable name, a
// negative interval. A refusal must also fill in the error.
TEST(LaunchDescription, RefusesBadDescriptions) {
    const char* bad[] = {
        "[]",
        R"({"Program": "/bin/x"})",
        R"({"Label": "../x", "Program": "/bin/x"})",
        R"({"Label": "a", "Program": "relative/x"})",
        R"({"Label": "a", "Program": "/bin/x", "Services": ["a/b"]})",
        R"({"Label": "a", "Program": "/bin/x", "Shell": "rm -rf /"})",
        R"({"Label": "a", "Program": "/bin/x", "EnvironmentVariables": {"A=B": "c"}})",
        R"({"Label": "a", "Program": "/bin/x", "Activities": {"x": {"Interval": -1}}})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(LaunchDescription::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ActivityScheduler, RunsOnTheClockRetriesAfterDeferralAndStopsWhenDone) {
    ManualClock clock;
    auto queue = dispatch_queue_create("test.scheduler", nullptr);
    std::vector<std::string> fired;
    // The scheduler's callback appends to the list while the test thread reads its size, so both
    // take this lock.
    std::mutex mu;
    ActivityScheduler scheduler(queue, [&](const std::string& key) {
        std::lock_guard<std::mutex> lock(mu);
        fired.push_back(key);
    });
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return fired.size();
    };
    // The fields are interval, grace period and repeating, with times in seconds.
    ActivityCriteria daily{86400, 300, true};
    ActivityCriteria once{60, 0, false};
    // Calls into the scheduler are made on the queue it was given, and the synchronous dispatch
    // makes sure they are complete before the clock moves.
    dispatch_sync(queue, [&] {
        scheduler.add("daily", daily);
        scheduler.add("once", once);
    });
    clock.advance(59);
    EXPECT_EQ(count(), 0u);
    clock.advance(1);
    EXPECT_EQ(count(), 1u);
    dispatch_sync(queue, [&] { scheduler.finished("once", RELM_ACTIVITY_STATE_DONE); });
    // Sixty seconds have already passed, so this stops at 86399, one second before "daily" is due.
    clock.advance(86400 - 60 - 1);
    EXPECT_EQ(count(), 1u);
    clock.advance(1);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(fired[1], "daily");

    // A deferral comes back after the grace period, then a finished run after a day.
    dispatch_sync(queue, [&] { scheduler.finished("daily", RELM_ACTIVITY_STATE_DEFER); });
    clock.advance(299);
    EXPECT_EQ(count(), 2u);
    clock.advance(1);
    EXPECT_EQ(count(), 3u);
    dispatch_sync(queue, [&] { scheduler.finished("daily", RELM_ACTIVITY_STATE_DONE); });
    clock.advance(86400);
    EXPECT_EQ(count(), 4u);
    clock.advance(10 * 86400);
    EXPECT_EQ(count(), 4u);  // nothing more until the last run finishes
    // A non-repeating activity that reported done is forgotten, unlike "daily", which was
    // scheduled again.
    dispatch_sync(queue, [&] { EXPECT_FALSE(scheduler.isPending("once")); });
}

TEST(LaunchDescription, ThrottleIntervalIsBoundedAndNeverOverflows) {
    const struct {
        const char* value;
        // Values above the maximum are lowered to it rather than refused, so 1e10 and 1e308 give
        // the same result. A negative number or a quoted one is an error.
        double expected;  // < 0: refused
    } cases[] = {{"2.5", 2.5},
                 {"0", 0},
                 {"1e10", kMaxThrottleInterval},
                 {"1e308", kMaxThrottleInterval},
                 {"-1", -1},
                 {"\"10\"", -1}};
    for (const auto& c : cases) {
        std::string text =
            std::string(R"({"Label": "a", "Program": "/bin/x", "ThrottleInterval": )") + c.value +
            "}";
        std::string error;
        auto d = LaunchDescription::parse(text, &error);
        if (c.expected < 0) {
            EXPECT_FALSE(d) << c.value;
        } else {
            ASSERT_TRUE(d) << c.value << ": " << error;
            EXPECT_EQ(d->throttleInterval, c.expected) << c.value;
        }
    }
    // Without the key the interval is 10 seconds. The null error pointer shows that a caller may
    // leave the message out.
    auto d = LaunchDescription::parse(R"({"Label": "a", "Program": "/bin/x"})", nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->throttleInterval, 10);
}

namespace {

// The launcher in this process, on the manual clock: launch attempts are counted as the test
// moves time on.
class LauncherOnTheClock : public ::testing::Test {
  protected:
    // Keeps the label for job() and the first service for connectClient(), so a test that connects
    // a client must describe at least one service. A failed assertion here leaves only this
    // helper, not the test that called it.
    void start(const std::string& description) {
        std::string error;
        auto d = LaunchDescription::parse(description, &error);
        ASSERT_TRUE(d) << error;
        label_ = d->label;
        service_ = d->services.empty() ? "" : d->services.front();
        launcher_ = Launcher::create({*d});
        ASSERT_TRUE(launcher_->start(&error)) << error;
    }

    // May run twice: a test that loops calls it by hand, then the framework calls it again. The
    // second call finds no client and an empty pointer, so it has nothing to wait for.
    void TearDown() override {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
        // The launcher's queue may still hold it for a moment: wait until its sockets are closed.
        std::weak_ptr<Launcher> gone = launcher_;
        launcher_.reset();
        for (int i = 0; i < 20000 && !gone.expired(); ++i) clock_.settle();
        EXPECT_TRUE(gone.expired());
    }

    // The job as `spawnctl list` sees it.
    relm_object_t job() {
        // Every call opens its own connection to the launcher's service and waits for the reply,
        // so the answer is the state at that moment. The result is null when no job has the test's
        // label.
        auto c = relm_connection_create_named_service(relm::launch::kServiceName, nullptr, 0);
        relm_connection_set_event_handler(c, [](relm_object_t) {});
        relm_connection_resume(c);
        auto request = relm_dictionary_create();
        relm_dictionary_set_string(request, relm::launch::kCommand, relm::launch::kList);
        auto reply = relm_connection_send_message_with_reply_sync(c, request);
        relm_connection_cancel(c);
        relm_object_t found;
        relm_array_apply(relm_dictionary_get_array(reply, relm::launch::kServices),
                         [&](size_t, const relm_object_t& j) {
                             if (label_ == relm_dictionary_get_string(j, "label")) found = j;
                             return true;
                         });
        return found;
    }
    int64_t attempts() { return relm_dictionary_get_int64(job(), "attempts"); }
    std::string state() {
        auto j = job();
        const char* s = relm_dictionary_get_string(j, "state");
        return s ? s : "";
    }
    // Waits (bounded) until the attempt `n` has ended: the program is not running.
    void waitForEndedAttempt(int64_t n) {
        // Checking the count as well as the state matters: just before a retry the job is also not
        // running, but the count is still n - 1.
        for (int i = 0; i < 20000; ++i) {
            if (attempts() == n && state() != "running") return;
            clock_.settle();
        }
        FAIL() << "attempt " << n << " did not end; attempts " << attempts() << ", " << state();
    }
    // Connects a plain socket and sends nothing, which leaves a client waiting that the launcher
    // has to start the program for.
    void connectClient() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = relm::serviceSocketPath(service_);
        // The address was zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        client_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
            << path << ": " << std::strerror(errno);
    }

    FKTemporaryDeviceRoot root_{"spawnerd-clock"};
    ManualClock clock_;
    // Declared after the root and the clock, so it is destroyed before them.
    std::shared_ptr<Launcher> launcher_;
    std::string label_, service_;
    // Negative while no client is connected.
    int client_ = -1;
};

}  // namespace

// A program that cannot start, or exits before it takes its client, is tried again after a
// back-off that doubles each time; once its client has gone it is not started again.
TEST_F(LauncherOnTheClock, AFailingProgramBacksOffAndStopsWhenItsClientHasGone) {
    // The first cannot be executed at all; the second starts but exits at once without taking its
    // client. Both must back off alike.
    const char* programs[] = {
        R"("Program": "/nonexistent/program")",
        R"("Program": "/bin/sh", "ProgramArguments": ["sh", "-c", "exit 3"])",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        LogCapture log;
        start(std::string(R"({"Label": "com.korvane.test.failing", )") + program +
              R"(, "Services": ["com.korvane.test.failing"], "ThrottleInterval": 10})");
        connectClient();
        // The first attempt needs no clock movement: the waiting client alone brings it about.
        waitForEndedAttempt(1);
        // Ten seconds, then twenty, then forty: never more often.
        for (auto [wait, n] : {std::pair{10.0, 2}, {20.0, 3}, {40.0, 4}}) {
            // Stops half a second early to show the retry does not come too soon. In the second
            // round the count is still 2 after 19.5 seconds and reaches 3 at 20.
            clock_.advance(wait - 0.5);
            EXPECT_EQ(attempts(), n - 1);
            clock_.advance(0.5);
            waitForEndedAttempt(n);
        }
        EXPECT_EQ(state(), "failed");
        size_t logged = 0;
        for (const auto& m : log.messages())
            logged += m.find("failed to start") != std::string::npos;
        EXPECT_EQ(logged, 4u);  // once per step

        // The client gives up: nothing is started for it any more.
        ::close(client_);
        client_ = -1;
        // After 40 the next doubled wait is 80, so a fifth attempt would fall due here if the
        // client were still connected. The further 1000 seconds rule out a late one.
        clock_.advance(80);
        clock_.advance(1000);
        EXPECT_EQ(attempts(), 4);
        // A new client is served by a new try.
        connectClient();
        // The count carries on from 4, and the new client gets its attempt without waiting out the
        // earlier back-off.
        waitForEndedAttempt(5);
        // Ends this round's launcher so that the next program starts with a new one and a count
        // from zero.
        TearDown();
    }
}

// No service or client is involved: KeepAlive alone asks for the restart, even after a clean exit
// with status 0. The interval of 1e308 is cut to the maximum, so the second attempt comes exactly
// then and not a second before.
TEST_F(LauncherOnTheClock, AHugeThrottleIntervalWithKeepAliveWaitsInsteadOfSpinning) {
    start(R"({"Label": "com.korvane.test.keepalive", "Program": "/bin/sh",
              "ProgramArguments": ["sh", "-c", "exit 0"], "KeepAlive": true,
              "ThrottleInterval": 1e308})");
    waitForEndedAttempt(1);
    clock_.advance(kMaxThrottleInterval - 1);
    EXPECT_EQ(attempts(), 1);
    clock_.advance(1);
    waitForEndedAttempt(2);
}
