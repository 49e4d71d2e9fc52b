#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ActivityScheduler.h"
#include "LaunchDescription.h"
#include "relm/relm.h"
#include "system/ClockTesting.h"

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
    EXPECT_FALSE(d->runAtLoad);
    EXPECT_EQ(d->throttleInterval, 2);
}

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
    std::mutex mu;
    ActivityScheduler scheduler(queue, [&](const std::string& key) {
        std::lock_guard<std::mutex> lock(mu);
        fired.push_back(key);
    });
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return fired.size();
    };
    ActivityCriteria daily{86400, 300, true};
    ActivityCriteria once{60, 0, false};
    dispatch_sync(queue, [&] {
        scheduler.add("daily", daily);
        scheduler.add("once", once);
    });
    clock.advance(59);
    EXPECT_EQ(count(), 0u);
    clock.advance(1);
    EXPECT_EQ(count(), 1u);
    dispatch_sync(queue, [&] { scheduler.finished("once", RELM_ACTIVITY_STATE_DONE); });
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
    dispatch_sync(queue, [&] { EXPECT_FALSE(scheduler.isPending("once")); });
}
