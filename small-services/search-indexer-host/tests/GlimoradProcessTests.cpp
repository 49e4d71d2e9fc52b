// glimorad started by the real launcher on a temporary device root: its start-up order, and
// signals and memory pressure reaching the indexer, read from the log the indexer writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "LauncherHarness.h"
#include "fundra/DeviceRootTesting.h"
#include "glimoradaemon/GDSignalHandler.h"
#include "system/LogFileTesting.h"
#include "system/Notify.h"

namespace {

// Must match the "Label" in the job description below, since the launcher is asked for the pid by
// this name.
constexpr const char* kLabel = "com.korvane.glimorad";
constexpr const char* kJournal = "com.korvane.coreglimora";

// Runs the real daemon under the launcher for each test. As the test sits in another process, it
// sees the indexer only through log lines and has to wait for them.
class GlimoradProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("/etc/log.conf", "stderr = 0\n");
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel, R"({"Label": "com.korvane.glimorad",
            "Program": ")" GLIMORAD_PROGRAM R"(", "RunAtLoad": true, "ThrottleInterval": 0})"));
        // Waits for the last start-up entry, so that later counts are not disturbed by start-up
        // lines still arriving.
        ASSERT_TRUE(log_.waitForMessage(kJournal, "index queue running"));
        pid_ = pid_t(launcher_.pidOf(kLabel));
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override { launcher_.stop(); }

    std::vector<std::string> journal() const { return log_.messages(kJournal); }

    size_t count(const std::string& subsystem, const std::string& message) const {
        auto all = log_.messages(subsystem);
        return size_t(std::count(all.begin(), all.end(), message));
    }

    // Sends something and waits until the signal handler has logged `handled` once more;
    // answers the indexer's calls made since. (The daemon keeps its log file open, so the test
    // counts lines rather than removing the file.)
    std::vector<std::string> after(const std::function<void()>& send, const std::string& handled) {
        // Both counts are taken before sending; otherwise a quick reaction could be counted as old
        // and the wait below would never see it.
        size_t before = journal().size();
        size_t handledBefore = count("com.korvane.glimoradaemon", handled);
        send();
        EXPECT_TRUE(log_.waitUntil([&](const std::vector<LogFileLine>&) {
            return count("com.korvane.glimoradaemon", handled) > handledBefore;
        }));
        // A mark after the delivery: SIGHUP syncs, so wait for the journal to settle on it.
        ::kill(pid_, SIGHUP);
        // The size check matters because an earlier call may have left "sync" as the last entry,
        // which would end the wait at once.
        EXPECT_TRUE(log_.waitUntil([&](const std::vector<LogFileLine>&) {
            auto j = journal();
            return j.size() > before && j.back() == "sync";
        }));
        auto j = journal();
        // Drops the closing "sync", which belongs to the mark. With before at 5, status 4 adds two
        // calls and the mark, making 8 entries, and entries 5 and 6 are returned. Status 8 adds
        // only the mark, so the result is empty.
        return std::vector<std::string>(j.begin() + ptrdiff_t(before), j.end() - 1);
    }

    // Publishes a status the way the daemon receives it, as the state of a notification. ASSERT_EQ
    // needs a void function, and a failure leaves only this helper, not the test that called it.
    static void memoryStatus(uint64_t status) {
        int token = -1;
        ASSERT_EQ(notify_register_check(kGDMemoryStatusNotification, &token), NOTIFY_STATUS_OK);
        // The state is set before the post, so a receiver woken by the post reads the new value.
        notify_set_state(token, status);
        notify_post(kGDMemoryStatusNotification);
        notify_cancel(token);
    }

    // Must stay ahead of log_, whose initialiser uses this root's path.
    FKTemporaryDeviceRoot root_{"glimorad-process"};
    LogFileReader log_{root_.path()};
    LauncherHarness launcher_;
    pid_t pid_ = 0;
};

}  // namespace

TEST_F(GlimoradProcess, ActivatesTheIndexQueueAfterTheDelegatesAreInPlace) {
    auto all = log_.lines();
    std::vector<std::string> order;
    // Merges three log sources in the order of the file, which shows how the host's steps
    // interleave with the indexer's and the signal handler's. The "start: " entry is shortened
    // because it carries the path of the temporary root.
    for (const auto& l : all) {
        if (l.subsystem == kJournal)
            order.push_back(l.message.rfind("start: ", 0) == 0 ? "start" : l.message);
        else if (l.subsystem == "com.korvane.glimoradaemon")
            order.push_back(l.message);
        else if (l.subsystem == "com.korvane.glimora" && l.category == "Index")
            order.push_back(l.message);
    }
    // Later lines are not part of the start-up order. The min keeps a shorter log from being
    // padded with empty strings, which would blur the failure message.
    order.resize(std::min<size_t>(order.size(), 7));
    EXPECT_EQ(order, (std::vector<std::string>{"setIndexerDelegate:", "sharedInstance",
                                               "setDelegate:memoryStatusFlags: 55", "setupHandlers",
                                               "Activating \"com.korvane.glimora.index\" queue",
                                               "start", "index queue running"}));
}

TEST_F(GlimoradProcess, SignalsAndMemoryPressureReachTheIndexer) {
    struct Case {
        const char* what;
        std::function<void()> send;
        std::string handled;
        std::vector<std::string> calls;
    };
    // A local copy lets the signal lambda capture the pid by value without capturing the fixture.
    const pid_t pid = pid_;
    const std::vector<Case> cases = {
        {"signal 2", [pid] { ::kill(pid, SIGINT); }, "Received signal 2", {}},
        {"status 1", [] { memoryStatus(1); }, "Memory status 1", {"setMemoryPressureStatus: 1"}},
        {"status 4",
         [] { memoryStatus(4); },
         "Memory status 4",
         {"setMemoryPressureStatus: 4", "shrink: 4"}},
        {"status 8", [] { memoryStatus(8); }, "Memory status 8", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(after(c.send, c.handled), c.calls);
    }
    // The same pid shows that the daemon neither ended nor was replaced by a new process during
    // the cases.
    EXPECT_EQ(launcher_.pidOf(kLabel), pid_) << "a signal other than 15 ended it";

    ::kill(pid_, SIGTERM);
    // SIGTERM comes last because it ends the daemon. The test first waits for the indexer's
    // shutdown entry, then for the launcher to report pid 0, meaning no running process.
    EXPECT_TRUE(log_.waitForMessage(kJournal, "shutdown"));
    EXPECT_TRUE(log_.waitUntil(
        [&](const std::vector<LogFileLine>&) { return launcher_.pidOf(kLabel) == 0; }));
}
