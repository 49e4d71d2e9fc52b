// The host's answers to the indexer and what it passes on, in process, with the signal handler's
// sources left out and the indexer's shutdown kept from ending the test.
#include <gtest/gtest.h>

#include "GLXIndexer.h"
#include "coreglimora/CoreGlimoraTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "glimoradaemon/GlimoraDaemonTesting.h"
#include "system/LogTesting.h"

namespace {

// Gives each test a newly made host on its own temporary device root. Tests drive the host through
// the signal handler's testing calls or directly, then read what reached the indexer from its
// journal.
class GLXIndexerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The resets come before make(), because make() registers the delegates and writes the
        // start-up entries that the tests read.
        CoreGlimoraTestingReset(true);
        GDSignalHandlerTestingReset();
        // Set before make(), which calls setupHandlers().
        GDSignalHandlerTestingSetDryRun(true);
        indexer_ = GLXIndexer::make();
        ASSERT_TRUE(indexer_);
    }
    void TearDown() override {
        // Let the blocks the indexer's start queued finish before the queues go.
        if (indexer_) {
            // The first-unlock queue is drained first because its blocks run on the index queue.
            // Each dispatch_sync returns only after the blocks queued earlier on that serial queue
            // have finished.
            dispatch_sync(indexer_->firstUnlockQueue(), [] {});
            dispatch_sync(indexer_->indexQueue(), [] {});
        }
        indexer_.reset();
        GDSignalHandlerTestingReset();
        CoreGlimoraTestingReset(false);
    }

    // The journal entries after start-up's.
    std::vector<std::string> callsSinceStart() {
        auto all = CoreGlimoraTestingJournal();
        std::vector<std::string> out;
        bool past = false;
        for (auto& c : all) {
            // "queue running" entries are left out because they come from queued blocks and may
            // land after start-up, at a moment no test controls. A journal of "sharedInstance",
            // "start: /x", "index queue running", "sync" gives just "sync".
            if (past && c.rfind("start: ", 0) != 0 && c.find("queue running") == std::string::npos)
                out.push_back(c);
            // Updated after the check above, so the "start: " entry itself is not collected.
            past = past || c.rfind("start: ", 0) == 0;
        }
        return out;
    }

    // Declared before indexer_, so the directory exists before the host is made and is removed
    // after that member has gone.
    FKTemporaryDeviceRoot root_{"glimorad"};
    LogCapture capture_;
    std::shared_ptr<GLXIndexer> indexer_;
};

}  // namespace

TEST_F(GLXIndexerTest, StartsInOrderWithTheDelegateInPlace) {
    auto journal = CoreGlimoraTestingJournal();
    // Fatal on failure, since the lines below index the first three entries.
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "setIndexerDelegate:");
    EXPECT_EQ(journal[1], "sharedInstance");
    EXPECT_EQ(journal[2], "start: " + root_.path() + "/var/mobile/Library/Glimora/CoreGlimora");
    auto state = GDSignalHandlerTestingGetState();
    EXPECT_TRUE(state.hasDelegate);
    // 55 is kMemoryStatusFlags, 0x37, in decimal.
    EXPECT_EQ(state.memoryStatusFlags, 55u);
    EXPECT_TRUE(state.handlersSetUp);
    bool activating = false;
    for (const auto& r : capture_.records())
        if (r.subsystem == "com.korvane.glimora" && r.category == "Index" &&
            r.message == "Activating \"com.korvane.glimora.index\" queue")
            activating = r.type == OS_LOG_TYPE_INFO;
    EXPECT_TRUE(activating);
    EXPECT_STREQ(dispatch_queue_get_label(indexer_->indexQueue()), "com.korvane.glimora.index");
    EXPECT_STREQ(dispatch_queue_get_label(indexer_->notificationQueue()),
                 "com.korvane.glimora.locknotification");
    EXPECT_STREQ(dispatch_queue_get_label(indexer_->firstUnlockQueue()),
                 "com.korvane.glimora.index.firstUnlock");
    // Both queues run: the first-unlock queue runs on the index queue.
    dispatch_sync(indexer_->firstUnlockQueue(),
                  [&] { EXPECT_TRUE(dispatch_queue_is_current(indexer_->indexQueue())); });
}

TEST_F(GLXIndexerTest, AnswersTheIndexerWithFixedValues) {
    // Calls go through the delegate interface, as the indexer's own would, so the overrides are
    // what is tested.
    GMCoreGlimoraIndexerDelegate& d = *indexer_;
    EXPECT_FALSE(d.privateIndex());
    EXPECT_TRUE(d.unlockedSinceBoot());
    EXPECT_TRUE(d.deviceUnlocked());
    EXPECT_TRUE(d.indexingEnabled());
    EXPECT_TRUE(d.setupHasComplete());
    EXPECT_TRUE(d.deviceFirstUnlockedInVTB());
    EXPECT_TRUE(d.deviceFirstUnlockedInTH());
    EXPECT_FALSE(d.blocklistCheck("com.korvane.app", {}));
    EXPECT_FALSE(d.disabledBundleSet());
    EXPECT_FALSE(d.extraFBQInfo());
    int updated = 0;
    d.updateApplicationsWithCompletion([&] { ++updated; }, true);
    // The counter is read straight after the call, so the completion must have run before the
    // method returned, and exactly once.
    EXPECT_EQ(updated, 1);
    int calls = 0;
    EXPECT_EQ(d.taskForTopHitQueryWithQueryString(
                  "ocean", {}, [&](const FKArray&) { ++calls; }, [&](FKErrorPtr) { ++calls; }),
              nullptr);
    // Both handlers share one counter, so zero shows that neither was called.
    EXPECT_EQ(calls, 0);
    d.recordEngagementForBundleID("b", "u", 1, "q", 0);
    d.dumpFBQDebugFiles();
    d.indexAvailableForProtectionClass(1, true);
    // None of these answers may cause a call back into the indexer.
    EXPECT_TRUE(callsSinceStart().empty());
}

TEST_F(GLXIndexerTest, PassesSignalsAndMemoryPressureOn) {
    struct Case {
        const char* what;
        std::function<void()> deliver;
        std::vector<std::string> calls;
    };
    // Each case names a delivery and the exact indexer calls it must cause, in order. Status 8
    // causes none because 0x37 is 32 + 16 + 4 + 2 + 1, which lacks the 8 bit. The last case calls
    // the host's shutdown() directly, without the signal handler.
    const std::vector<Case> cases = {
        {"signal 1", [] { GDSignalHandlerTestingDeliverSignal(1); }, {"sync"}},
        {"signal 15", [] { GDSignalHandlerTestingDeliverSignal(15); }, {"shutdown"}},
        {"signal 2", [] { GDSignalHandlerTestingDeliverSignal(2); }, {}},
        {"status 1",
         [] { GDSignalHandlerTestingDeliverMemoryStatus(1); },
         {"setMemoryPressureStatus: 1"}},
        {"status 2",
         [] { GDSignalHandlerTestingDeliverMemoryStatus(2); },
         {"setMemoryPressureStatus: 2", "shrink: 2"}},
        {"status 4",
         [] { GDSignalHandlerTestingDeliverMemoryStatus(4); },
         {"setMemoryPressureStatus: 4", "shrink: 4"}},
        {"status 8 (not asked for)", [] { GDSignalHandlerTestingDeliverMemoryStatus(8); }, {}},
        {"shutdown", [this] { indexer_->shutdown(); }, {"shutdown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The journal keeps growing across cases, so only entries past this count belong to the
        // current one. When "status 1" starts, "sync" and "shutdown" are already there, so before
        // is 2 and the comparison begins at the third entry.
        size_t before = callsSinceStart().size();
        c.deliver();
        auto after = callsSinceStart();
        EXPECT_EQ(std::vector<std::string>(after.begin() + ptrdiff_t(before), after.end()),
                  c.calls);
    }
}

TEST_F(GLXIndexerTest, ForwardsOnlyMessagesTheIndexerAnswers) {
    EXPECT_TRUE(indexer_->forwardMessage("issueDefrag", {}));
    EXPECT_TRUE(indexer_->forwardMessage("reindexAllItemsWithReason:", {FKValue("test")}));
    EXPECT_FALSE(indexer_->forwardMessage("noSuchMessage", {}));
    // The refused message must leave no entry, so the journal holds just the two accepted ones
    // with their argument counts.
    EXPECT_EQ(callsSinceStart(),
              (std::vector<std::string>{"issueDefrag (0 arguments)",
                                        "reindexAllItemsWithReason: (1 arguments)"}));
}
