/*
 * Drives real loggers and sessions against a hand-moved clock, a temporary device root and a
 * recorder of sent events. Work passes through two queues, so a test must let it finish before it
 * checks: SystemRunLoop::runUntilIdle for the main queue, where timers are set, and
 * DrainLoggingQueue for the logging queue, where events are folded and reported. When a step uses
 * both, the main queue goes first because it feeds the other. Each test has its own identity and
 * thus its own preference suite, which SetUp empties.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PLVLogger.h"
#include "PLVLoggingSession.h"
#include "PVLoggingEvent.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKLogTesting.h"
#include "fundra/FKUserDefaults.h"
#include "metrova/MetrovaTesting.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"
#include "system/RunLoop.h"

namespace {

// A private device root for the test program, so that the loggers' suites start empty.
class AnalyticsDeviceRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>("analytics-logger");
        ASSERT_FALSE(root_->path().empty());
    }
    void TearDown() override { root_.reset(); }

  private:
    // Held from SetUp to TearDown, so that all tests of the program run under the one root.
    std::unique_ptr<FKTemporaryDeviceRoot> root_;
};
::testing::Environment* const kAnalyticsDeviceRoot =
    ::testing::AddGlobalTestEnvironment(new AnalyticsDeviceRoot);

// Console lines written while it lives.
class ConsoleCapture {
  public:
    // The handler captures this object, so the destructor must remove it before the lines and the
    // mutex go away.
    ConsoleCapture() {
        FKLogSetHandlerForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleCapture() { FKLogSetHandlerForTesting({}); }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool containsFragment(const std::string& fragment) const {
        for (const auto& line : lines()) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

  private:
    // Lines arrive from the logging queue as well as from the test's own thread.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class PLVLoggerTest : public ::testing::Test {
  protected:
    // Seconds since the reference date. The clock starts here too, so event times and report times
    // share one scale, but events carry explicit times and do not follow the clock.
    static constexpr double kStart = 800000000.0;

    void SetUp() override {
        MetrovaTestingReset();
        // Named after the running test, so the tests of this fixture do not share a suite.
        identity_ = std::string("com.korvane.test.") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        FKUserDefaults::initWithSuiteName(identity_ + ".Metrics")
            ->removePersistentDomainForName(identity_ + ".Metrics");
    }

    // Waits for the work already queued on the logging queue.
    static void DrainLoggingQueue() {
        // The queue is serial, so an empty block that has run proves that everything queued before
        // it has run. Calling this from the logging queue itself would deadlock.
        dispatch_sync(PLVLogger::_LoggingQueue(), [] {});
    }

    // Runs the report the timer would run, and waits for it.
    static void Report(const std::shared_ptr<PLVLogger>& logger) {
        DrainLoggingQueue();
        // Called on the logging queue because the figures belong to it. Capturing by reference
        // works since dispatch_sync returns only after the block has run.
        dispatch_sync(PLVLogger::_LoggingQueue(), [&] { logger->_fileMetrics(); });
    }

    std::shared_ptr<PLVLogger> MakeLogger() { return PLVLogger::initForIdentity(identity_); }

    // One session of type T with the given events, times in seconds after kStart.
    static void RunSession(const std::shared_ptr<PLVLogger>& logger, const std::string& type,
                           const std::vector<std::pair<std::string, double>>& events,
                           FKDictionary metadata = {}) {
        // The events must contain "End", or the check below fails. On return the session is marked
        // as ended, but its fold may still be waiting on the logging queue.
        auto session = logger->createNewSessionForType(type, std::move(metadata));
        for (const auto& [eventType, at] : events) {
            session->recordEvent(eventType, FKDate(kStart + at));
        }
        EXPECT_TRUE(session->sessionEnded());
    }

    // Keeps the order of sending. Filtering is needed because one report can send both performance
    // and occurrence events.
    std::vector<MetrovaSentEvent> SentNamed(const std::string& name) const {
        std::vector<MetrovaSentEvent> found;
        for (auto& event : MetrovaTestingSentEvents()) {
            if (event.eventName == name) found.push_back(event);
        }
        return found;
    }

    // Opens the suite apart from the logger, to check what was really saved and to plant values
    // before a logger loads.
    std::shared_ptr<FKUserDefaults> Storage() const {
        return FKUserDefaults::initWithSuiteName(identity_ + ".Metrics");
    }

    // Built before SetUp and the test body, so a logger made there already reads this clock.
    ManualClock clock_{kStart};
    std::string identity_;
};

TEST_F(PLVLoggerTest, NewLoggerNamesItsEvents) {
    auto logger = MakeLogger();
    EXPECT_EQ(logger->logIdentity(), identity_);
    EXPECT_EQ(logger->performanceLog(), identity_ + ".Performance");
    EXPECT_EQ(logger->occuranceLog(), identity_ + ".Occurance");
    EXPECT_EQ(logger->reportFrequency(), 0.0);
    auto session = logger->defaultSession();
    EXPECT_EQ(session->sessionType(), "");
    EXPECT_TRUE(session->metadata().empty());
    EXPECT_EQ(session->belongedLogger().lock(), logger);
    // Ends the session so that its destructor does not log the warning about an unclosed one.
    session->recordEvent(kPVLoggingEventTypeEnd);
}

// "Ready" at 10 comes first, so "Start" is inserted at 10 as well. That gives "Start-Ready" = 0
// and "Ready-End" = 15 - 10 = 5, and the inserted event shows up in the occurrences.
TEST_F(PLVLoggerTest, MissingStartIsInsertedAndStepsAreMeasured) {
    auto logger = MakeLogger();
    ConsoleCapture console;
    RunSession(logger, "T", {{"Ready", 10}, {"End", 15}});
    Report(logger);

    EXPECT_TRUE(console.contains(
        "Warning: PLVLoggerSession should start with kPVLoggingEventTypeStart. We have Ready. It "
        "will be insert for you -[PLVLoggingSession recordEvent:occuredAt:]"));
    auto performance = SentNamed(identity_ + ".Performance");
    ASSERT_EQ(performance.size(), 1u);
    EXPECT_EQ(performance[0].payload, (FKDictionary{{"Start-Ready", FKValue(0.0)},
                                                    {"Ready-End", FKValue(5.0)},
                                                    {"Count", FKValue(int64_t{1})}}));
    auto occurrences = SentNamed(identity_ + ".Occurance");
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].payload, (FKDictionary{{"Start", FKValue(int64_t{1})},
                                                    {"Ready", FKValue(int64_t{1})},
                                                    {"End", FKValue(int64_t{1})}}));
}

// Durations of 2 and 4 give a mean of (2 * 1 + 4) / 2 = 3 over two samples. The session of type
// "U" must not mix with "T".
TEST_F(PLVLoggerTest, SessionsOfOneTypeFoldIntoRunningMeans) {
    auto logger = MakeLogger();
    RunSession(logger, "T", {{"Start", 0}, {"End", 2}});
    RunSession(logger, "T", {{"Start", 10}, {"End", 14}});
    RunSession(logger, "U", {{"Start", 0}, {"End", 1}});
    // Without the wait, the storage could be read before the queued fold-ins are saved.
    DrainLoggingQueue();

    // Every fold-in is saved at once.
    auto storage = Storage();
    FKValue samples = storage->objectForKey("performanceDataCount");
    EXPECT_EQ(samples.objectForKey("T").objectForKey("Start-End").integerValue(), 2);
    FKValue figures = storage->objectForKey("performanceData").objectForKey("T");
    EXPECT_DOUBLE_EQ(figures.objectForKey("Start-End").doubleValue(), 3.0);
    EXPECT_EQ(figures.objectForKey("Count").integerValue(), 2);
    FKValue occurrences = storage->objectForKey("occuranceData").objectForKey("T");
    EXPECT_EQ(occurrences.objectForKey("Start").integerValue(), 2);
    EXPECT_EQ(occurrences.objectForKey("End").integerValue(), 2);

    Report(logger);
    // One event per session type, "T" and "U", for each of the two kinds.
    EXPECT_EQ(SentNamed(identity_ + ".Performance").size(), 2u);
    EXPECT_EQ(SentNamed(identity_ + ".Occurance").size(), 2u);

    // The period starts empty: the next report sends nothing.
    MetrovaTestingReset();
    Report(logger);
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
    // The report saves again after clearing, so the stored dictionaries exist but are empty.
    EXPECT_TRUE(Storage()->objectForKey("performanceData").asDictionary()->empty());
    EXPECT_TRUE(Storage()->objectForKey("performanceDataCount").asDictionary()->empty());
}

// Each session stays on one thread while all of them share the logger. No count may be lost,
// because the folds run one after another on the logging queue.
TEST_F(PLVLoggerTest, SessionsEndedFromManyThreadsAreAllCounted) {
    auto logger = MakeLogger();
    constexpr int kSessions = 40;
    auto group = dispatch_group_create();
    for (int i = 0; i < kSessions; ++i) {
        dispatch_group_async(group, dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), [logger, i] {
            auto session = logger->createNewSessionForType(i % 2 ? "odd" : "even", {});
            // Must come before "End", which copies the metadata. The value depends only on the
            // session type, so it does not matter which session of a type is submitted last.
            session->setMetadata(FKDictionary{{"last", FKValue(i % 2)}});
            session->recordEvent(kPVLoggingEventTypeStart, FKDate(kStart));
            session->recordEvent("Play", FKDate(kStart + 1));
            session->recordEvent(kPVLoggingEventTypeEnd, FKDate(kStart + 3));
        });
    }
    // When the group is done, each session has queued its submission, so the report below runs
    // behind all of them.
    ASSERT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    Report(logger);

    auto performance = SentNamed(identity_ + ".Performance");
    ASSERT_EQ(performance.size(), 2u);
    for (const auto& event : performance) {
        // 40 sessions split evenly into "odd" and "even", 20 each.
        EXPECT_EQ(event.payload.at("Count"), FKValue(int64_t{kSessions / 2}));
        // Exact comparison works: averaging equal whole seconds gives (1 * n + 1) / (n + 1), which
        // is exactly 1.
        EXPECT_EQ(event.payload.at("Start-Play"), FKValue(1.0));
        EXPECT_EQ(event.payload.at("Play-End"), FKValue(2.0));
        EXPECT_TRUE(event.payload.count("last"));
    }
    for (const auto& event : SentNamed(identity_ + ".Occurance")) {
        EXPECT_EQ(event.payload.at("Play"), FKValue(int64_t{kSessions / 2}));
    }
}

// The edge "Start-Buffer" occurs twice, first 1 - 0 = 1 and then 5 - 2 = 3, and 3 is kept.
// Occurrences are not replaced in this way, so "Start" counts 2.
TEST_F(PLVLoggerTest, RepeatedEdgeKeepsTheLaterMeasurement) {
    auto logger = MakeLogger();
    ConsoleCapture console;
    RunSession(logger, "T", {{"Start", 0}, {"Buffer", 1}, {"Start", 2}, {"Buffer", 5}, {"End", 6}});
    Report(logger);
    EXPECT_TRUE(console.containsFragment(
        "Warning: PLVLogger currently only support every edge on the FSM only go though once. We "
        "have passed Start -> Buffer before. The newer measurement will be used right now"));
    auto performance = SentNamed(identity_ + ".Performance");
    ASSERT_EQ(performance.size(), 1u);
    EXPECT_EQ(performance[0].payload.at("Start-Buffer"), FKValue(3.0));
    EXPECT_EQ(performance[0].payload.at("Buffer-Start"), FKValue(1.0));
    auto occurrences = SentNamed(identity_ + ".Occurance");
    EXPECT_EQ(occurrences[0].payload.at("Start"), FKValue(int64_t{2}));
}

// Figures are renamed first and metadata is laid over them. The second session's metadata replaces
// the first's as a whole, and its "Count" hides the session count of 2.
TEST_F(PLVLoggerTest, PayloadsAreRenamedAndCarryTheLastMetadata) {
    auto logger = MakeLogger();
    logger->setEntryRenamingDictionary({{"Start-End", "total"}, {"End", "finished"}});
    RunSession(logger, "T", {{"Start", 0}, {"End", 2}},
               FKDictionary{{"service", FKValue("first")}});
    RunSession(logger, "T", {{"Start", 0}, {"End", 2}},
               FKDictionary{{"service", FKValue("second")}, {"Count", FKValue("meta")}});
    Report(logger);

    auto performance = SentNamed(identity_ + ".Performance");
    ASSERT_EQ(performance.size(), 1u);
    // Both sessions last 2 s, so the mean under the new name "total" is 2.
    EXPECT_EQ(performance[0].payload,
              (FKDictionary{{"total", FKValue(2.0)},
                            {"Count", FKValue("meta")},  // metadata wins over figures
                            {"service", FKValue("second")}}));
    auto occurrences = SentNamed(identity_ + ".Occurance");
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].payload.at("finished"), FKValue(int64_t{2}));
    EXPECT_EQ(occurrences[0].payload.count("End"), 0u);

    // Metadata stays across reports; the figures do not.
    EXPECT_EQ(Storage()->objectForKey("metadata").objectForKey("T").objectForKey("service"),
              FKValue("second"));
}

// A missing name silences one kind of event, an empty send block silences both. In either case the
// report still clears the period's figures.
TEST_F(PLVLoggerTest, UnsetEventNamesAndSendBlockSendNothing) {
    auto logger = MakeLogger();
    logger->setOccuranceLog(std::nullopt);
    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    Report(logger);
    EXPECT_EQ(SentNamed(identity_ + ".Performance").size(), 1u);
    EXPECT_EQ(MetrovaTestingSentEvents().size(), 1u);

    MetrovaTestingReset();
    logger->setOccuranceLog(std::string("occurrences"));
    // Takes effect on the logging queue, ahead of the session and the report queued after it.
    logger->setSendEvent(nullptr);
    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    Report(logger);
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
    EXPECT_TRUE(Storage()->objectForKey("occuranceData").asDictionary()->empty());
}

// The block runs on the logging queue and writes to a local list. Reading the list afterwards is
// sound because Report waits for the block, and the order shows that performance goes out before
// occurrences.
TEST_F(PLVLoggerTest, SendBlockReplacesTheAnalyticsCall) {
    auto logger = MakeLogger();
    std::vector<std::string> names;
    logger->setSendEvent(
        [&](const std::string& name, const FKDictionary&) { names.push_back(name); });
    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    Report(logger);
    EXPECT_EQ(names,
              (std::vector<std::string>{identity_ + ".Performance", identity_ + ".Occurance"}));
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
}

// After "End", recordEvent logs an error and returns, and a second _endSession is stopped by the
// flag.
TEST_F(PLVLoggerTest, EndedSessionsRefuseMoreEvents) {
    auto logger = MakeLogger();
    auto session = logger->createNewSessionForType("T", {});
    session->recordEvent(kPVLoggingEventTypeStart, FKDate(kStart));
    EXPECT_FALSE(session->sessionEnded());
    session->recordEvent(kPVLoggingEventTypeEnd, FKDate(kStart + 1));
    EXPECT_TRUE(session->sessionEnded());

    ConsoleCapture console;
    session->recordEvent("Late", FKDate(kStart + 2));
    session->_endSession();
    EXPECT_TRUE(console.contains(
        "Error: PLVLoggerSession has ended already. -[PLVLoggingSession recordEvent:occuredAt:]"));
    EXPECT_TRUE(console.containsFragment("has ended already. -[PLVLoggingSession _endSession]"));

    Report(logger);
    auto occurrences = SentNamed(identity_ + ".Occurance");
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].payload.count("Late"), 0u);
    // A count of 1 shows that the second end did not submit the session again.
    EXPECT_EQ(SentNamed(identity_ + ".Performance")[0].payload.at("Count"), FKValue(int64_t{1}));
}

TEST_F(PLVLoggerTest, UnendedOrOrphanedSessionsAddNothing) {
    auto logger = MakeLogger();
    ConsoleCapture console;
    {
        auto open = logger->createNewSessionForType("T", {});
        // The queued append holds only the event list, so the session is destroyed at the closing
        // brace and logs its warning there.
        open->recordEvent(kPVLoggingEventTypeStart, FKDate(kStart));
    }
    DrainLoggingQueue();
    EXPECT_TRUE(
        console.containsFragment("has not been closed, so it wasn't added as part of the log. "));

    // A session whose logger is gone ends without effect.
    auto orphan = MakeLogger()->createNewSessionForType("T", {});
    // The logger was a temporary that is already gone. The end is still marked, but the queued
    // hand-over finds no logger and returns.
    orphan->recordEvent(kPVLoggingEventTypeEnd, FKDate(kStart));
    EXPECT_TRUE(orphan->sessionEnded());

    Report(logger);
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
}

TEST_F(PLVLoggerTest, FiguresSurviveARestartUntilReported) {
    {
        auto logger = MakeLogger();
        RunSession(logger, "T", {{"Start", 0}, {"End", 4}}, FKDictionary{{"m", FKValue(1)}});
        // The queued fold holds the logger weakly. Without this wait the logger could be gone
        // before it runs, and nothing would be saved.
        DrainLoggingQueue();
    }
    auto restarted = MakeLogger();
    Report(restarted);
    auto performance = SentNamed(identity_ + ".Performance");
    ASSERT_EQ(performance.size(), 1u);
    EXPECT_EQ(performance[0].payload.at("Start-End"), FKValue(4.0));
    EXPECT_EQ(performance[0].payload.at("m"), FKValue(1));
    // The clock has not moved, so the report's time equals the start.
    EXPECT_EQ(Storage()->dateForKey("lastTransitTimestamp"), FKDate(kStart));
}

// Each planted entry has a wrong shape except the sample counts: a number where a dictionary
// belongs, an array instead of a dictionary, and text instead of a date. The counts do load, but a
// report does not send them.
TEST_F(PLVLoggerTest, InvalidPersistedFiguresAreIgnored) {
    auto storage = Storage();
    storage->setObject(FKValue(FKDictionary{{"T", FKValue(3)}}), "performanceData");
    storage->setObject(FKValue(FKArray{FKValue(1)}), "occuranceData");
    storage->setObject(FKValue("yesterday"), "lastTransitTimestamp");
    storage->setObject(FKValue(FKDictionary{{"T", FKValue(FKDictionary{{"Start", FKValue(5)}})}}),
                       "performanceDataCount");
    storage->setDouble(0.0, "ReportInterval");
    auto timersBefore = ManualClock::pendingTimerCount();

    auto logger = MakeLogger();
    // Would run a timer set-up if the load had queued one, so the checks below can show that the
    // interval 0 queued none.
    SystemRunLoop::runUntilIdle();
    EXPECT_EQ(logger->reportFrequency(), 0.0);
    EXPECT_EQ(ManualClock::pendingTimerCount(), timersBefore);
    Report(logger);
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
}

TEST_F(PLVLoggerTest, ReportTimerRunsOnTheClock) {
    auto logger = MakeLogger();
    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    DrainLoggingQueue();

    // Raised to 3600 for the timer. The raw 60 is compared with the 0 s elapsed, so nothing is
    // overdue.
    logger->setReportFrequency(60);
    SystemRunLoop::runUntilIdle();
    EXPECT_EQ(logger->reportFrequency(), 3600.0);
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());  // 60 s have not passed since the start
    // Setting a frequency does not save by itself. The value still comes from the session's save,
    // made before there was a timer.
    EXPECT_EQ(Storage()->doubleForKey("ReportInterval"), 0.0);

    clock_.advance(3599);
    DrainLoggingQueue();
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
    clock_.advance(1);
    DrainLoggingQueue();
    // One session type gives one performance and one occurrence event. The report also saved its
    // time and the new interval.
    EXPECT_EQ(MetrovaTestingSentEvents().size(), 2u);
    EXPECT_EQ(Storage()->dateForKey("lastTransitTimestamp"), FKDate(kStart + 3600));
    EXPECT_EQ(Storage()->doubleForKey("ReportInterval"), 3600.0);

    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    DrainLoggingQueue();
    clock_.advance(3600);
    DrainLoggingQueue();
    // The recorder was not reset, so the second report brings the total to 2 + 2.
    EXPECT_EQ(MetrovaTestingSentEvents().size(), 4u);
}

// The overdue check is strict and uses the requested frequency, not the raised one: 61 s exceed
// 60, while exactly 60 s do not. For 86400, two days are overdue but 3601 s are not, although that
// is longer than the minimum interval.
TEST_F(PLVLoggerTest, OverdueReportFiresAtOnce) {
    struct Case {
        double frequency;
        double sinceLastReport;
        bool firesAtOnce;
    };
    const Case cases[] = {
        {60, 61, true},
        {60, 60, false},
        {86400, 2 * 86400, true},
        {86400, 3601, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        SCOPED_TRACE(c.sinceLastReport);
        MetrovaTestingReset();
        auto logger = MakeLogger();
        Report(logger);  // the last report is now
        RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
        DrainLoggingQueue();
        clock_.advance(c.sinceLastReport);

        logger->setReportFrequency(c.frequency);
        // The main queue first sets the timer and may queue a report; only then does draining the
        // logging queue cover that report.
        SystemRunLoop::runUntilIdle();
        DrainLoggingQueue();
        EXPECT_EQ(logger->reportFrequency(), std::max(c.frequency, 3600.0));
        EXPECT_EQ(MetrovaTestingSentEvents().size(), c.firesAtOnce ? 2u : 0u);

        // Then once per interval from the new timer's start.
        MetrovaTestingReset();
        RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
        DrainLoggingQueue();
        clock_.advance(logger->reportFrequency() - 1);
        DrainLoggingQueue();
        EXPECT_TRUE(MetrovaTestingSentEvents().empty());
        clock_.advance(1);
        DrainLoggingQueue();
        // Still two events where the earlier session was not reported, because both sessions are
        // of type "T" and fold together.
        EXPECT_EQ(MetrovaTestingSentEvents().size(), 2u);
    }
}

// Both calls run on the main queue in order, so the second cancels the timer of the first. One
// pending timer more than before shows that the first did not stay behind.
TEST_F(PLVLoggerTest, NewFrequencyReplacesTheTimer) {
    auto logger = MakeLogger();
    auto timersBefore = ManualClock::pendingTimerCount();
    logger->setReportFrequency(7200);
    logger->setReportFrequency(5000);
    SystemRunLoop::runUntilIdle();
    EXPECT_EQ(logger->reportFrequency(), 5000.0);
    EXPECT_EQ(ManualClock::pendingTimerCount(), timersBefore + 1);

    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    DrainLoggingQueue();
    clock_.advance(5000);
    DrainLoggingQueue();
    EXPECT_EQ(MetrovaTestingSentEvents().size(), 2u);
    clock_.advance(2200);  // 7200 s: the replaced timer does not fire
    DrainLoggingQueue();
    EXPECT_EQ(MetrovaTestingSentEvents().size(), 2u);
}

TEST_F(PLVLoggerTest, OutOfRangeFrequenciesKeepATimer) {
    // A recorded session waits for the timer: nothing is reported before the interval has
    // passed since the frequency was set, and the session is reported when it has.
    auto logger = MakeLogger();
    auto expectReportAfter = [&](double interval) {
        MetrovaTestingReset();
        RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
        DrainLoggingQueue();
        clock_.advance(60);
        DrainLoggingQueue();
        EXPECT_TRUE(MetrovaTestingSentEvents().empty());
        // Steps of 60, interval - 61 and 1 add up to the interval, for 3600 as 60 + 3539 + 1. The
        // checks thus fall at 60 s, one second early, and on time.
        clock_.advance(interval - 61);
        DrainLoggingQueue();
        EXPECT_TRUE(MetrovaTestingSentEvents().empty());
        clock_.advance(1);
        DrainLoggingQueue();
        EXPECT_EQ(MetrovaTestingSentEvents().size(), 2u);
    };
    // NaN fails both comparisons, so it gets the minimum interval and no immediate report. -5 is
    // below the 0 s elapsed and does start a report, but no session has been folded yet, so it
    // sends nothing.
    for (double frequency : {std::numeric_limits<double>::quiet_NaN(), -5.0, 0.0, 59.0}) {
        SCOPED_TRACE(frequency);
        logger->setReportFrequency(frequency);
        SystemRunLoop::runUntilIdle();
        EXPECT_EQ(logger->reportFrequency(), 3600.0);
        expectReportAfter(3600);
    }
    // A huge interval is kept and its timer does not fire within a day.
    logger->setReportFrequency(1e300);
    SystemRunLoop::runUntilIdle();
    // The reported frequency keeps the requested value; only the timer's nanoseconds are capped.
    EXPECT_EQ(logger->reportFrequency(), 1e300);
    MetrovaTestingReset();
    RunSession(logger, "T", {{"Start", 0}, {"End", 1}});
    DrainLoggingQueue();
    clock_.advance(86400);
    DrainLoggingQueue();
    EXPECT_TRUE(MetrovaTestingSentEvents().empty());
}

TEST_F(PLVLoggerTest, PersistedIntervalRestartsTheTimer) {
    {
        auto logger = MakeLogger();
        logger->setReportFrequency(5000);
        // The interval must be in place before the session is folded, because that fold's save is
        // what writes it to storage.
        SystemRunLoop::runUntilIdle();
        RunSession(logger, "T", {{"Start", 0}, {"End", 1}});  // saves the interval
        DrainLoggingQueue();
    }
    SystemRunLoop::runUntilIdle();
    EXPECT_EQ(Storage()->doubleForKey("ReportInterval"), 5000.0);

    // Loading queues setReportFrequency on the main queue, so the timer exists only after the run
    // loop has turned.
    auto restarted = MakeLogger();
    SystemRunLoop::runUntilIdle();
    EXPECT_EQ(restarted->reportFrequency(), 5000.0);
    clock_.advance(5000);
    DrainLoggingQueue();
    // The reported session was recorded by the first logger; the second one loaded its figures
    // from storage.
    EXPECT_EQ(SentNamed(identity_ + ".Performance").size(), 1u);
}

}  // namespace
