/*
 * Checks how a queue of limited width shares its places among identifiers: turns between them, one
 * running item per identifier, and a cap on items running together. Recorder supplies the work
 * items and logs their starts and ends under one mutex. Tests hold an item open to freeze the
 * queue in a known state, inspect it, then release the item and wait for the rest to finish.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ZTLimitedConcurrencyQueue.h"

namespace {

// Records the order in which items start and end, and holds items until released.
class Recorder {
  public:
    // The returned closure keeps a pointer to this recorder, so a test must wait for its items to
    // finish before the recorder goes out of scope. An item that does not hold keeps the mutex
    // from start to end, so overlap shows in the running count just while some item is being held.
    std::function<void()> item(const std::string& name, bool hold = false) {
        return [this, name, hold] {
            std::unique_lock lock(mutex_);
            events_.push_back("start " + name);
            ++running_;
            maxRunning_ = std::max(maxRunning_, running_);
            changed_.notify_all();
            // Waiting gives up the mutex, which lets other items record meanwhile. The ten second
            // limit keeps a broken test from hanging forever.
            if (hold) changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
            --running_;
            events_.push_back("end " + name);
            ++finished_;
            changed_.notify_all();
        };
    }
    // The flag stays set, so a held item that starts after the release passes straight through.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitFinished(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ >= n; });
    }
    // Searches the whole log, so it also succeeds when the item has already ended.
    bool waitStarted(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(events_.begin(), events_.end(), "start " + name) != events_.end();
        });
    }
    std::vector<std::string> starts() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            // Keeps start events and cuts the six characters of the prefix: "start A1" becomes
            // "A1".
            if (e.rfind("start ", 0) == 0) out.push_back(e.substr(6));
        }
        return out;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    int running_ = 0, maxRunning_ = 0, finished_ = 0;
    bool released_ = false;
};

// Returns after an empty block has run on the internal queue, relying on blocks submitted earlier
// going first. It does not wait for the items themselves. Calling it from a block on that queue
// would deadlock.
void drain(const std::shared_ptr<ZTLimitedConcurrencyQueue>& queue) {
    dispatch_sync(queue->internalQueue(), [] {});
}

TEST(LimitedConcurrencyQueue, IdentifiersTakeTurns) {
    auto queue = ZTLimitedConcurrencyQueue::initWithName("test.turns", 1);
    Recorder r;
    // A1 occupies the single place while B1 and A2 are submitted, so both are waiting when the
    // next choice is made.
    queue->runAsyncForIdentifier("A", "A1", r.item("A1", true));
    queue->runAsyncForIdentifier("B", "B1", r.item("B1"));
    queue->runAsyncForIdentifier("A", "A2", r.item("A2"));
    drain(queue);
    ASSERT_TRUE(r.waitStarted("A1"));
    r.release();
    ASSERT_TRUE(r.waitFinished(3));
    EXPECT_EQ(r.starts(), (std::vector<std::string>{"A1", "B1", "A2"}));
    EXPECT_EQ(r.maxRunning(), 1);
}

// With width 2 there is a spare place throughout, yet items of one identifier must still run one
// after another in the order submitted.
TEST(LimitedConcurrencyQueue, OneIdentifierRunsOneItemAtATime) {
    auto queue = ZTLimitedConcurrencyQueue::initWithName("test.serial", 2);
    Recorder r;
    for (const char* name : {"A1", "A2", "A3"})
        queue->runAsyncForIdentifier("A", name, r.item(name));
    ASSERT_TRUE(r.waitFinished(3));
    EXPECT_EQ(r.events(), (std::vector<std::string>{"start A1", "end A1", "start A2", "end A2",
                                                    "start A3", "end A3"}));
}

TEST(LimitedConcurrencyQueue, WidthTwoRunsTwoIdentifiersTogether) {
    auto queue = ZTLimitedConcurrencyQueue::initWithName("test.width", 2);
    Recorder r;
    // A1 and B1 are both held and fill the two places, so neither can end before the other starts.
    // A2 has to wait.
    queue->runAsyncForIdentifier("A", "A1", r.item("A1", true));
    queue->runAsyncForIdentifier("A", "A2", r.item("A2"));
    queue->runAsyncForIdentifier("B", "B1", r.item("B1", true));
    ASSERT_TRUE(r.waitStarted("A1"));
    ASSERT_TRUE(r.waitStarted("B1"));
    // Both run at once, each on a thread of its own: either may record its start first.
    EXPECT_THAT(r.starts(), ::testing::UnorderedElementsAre("A1", "B1"));
    drain(queue);
    // A's last waiting item was taken? Not yet: A2 waits, and A keeps its one place.
    dispatch_sync(queue->internalQueue(), [&] {
        EXPECT_EQ(queue->identifierQueue(), (std::vector<std::string>{"A"}));
        EXPECT_EQ(queue->activeIdentifiers().size(), 2u);
    });
    r.release();
    ASSERT_TRUE(r.waitFinished(3));
    auto events = r.events();
    // Gives the position of an event in the log, or the log's size if it is absent.
    auto at = [&](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    EXPECT_LT(at("end A1"), at("start A2"));
    EXPECT_EQ(r.maxRunning(), 2);
}

TEST(LimitedConcurrencyQueue, TakenLastItemLeavesTheWaitingCollectionsAtOnce) {
    auto queue = ZTLimitedConcurrencyQueue::initWithName("test.cleanup", 1);
    Recorder r;
    queue->runAsyncForIdentifier("A", "A1", r.item("A1", true));
    ASSERT_TRUE(r.waitStarted("A1"));
    drain(queue);
    // State is read on the internal queue so that it cannot change halfway through. The running
    // item has left both waiting collections, and its identifier is kept as active instead.
    dispatch_sync(queue->internalQueue(), [&] {
        EXPECT_TRUE(queue->waitingOperations().empty());
        EXPECT_TRUE(queue->identifierQueue().empty());
        EXPECT_EQ(queue->activeIdentifiers().count("A"), 1u);
    });
    r.release();
    ASSERT_TRUE(r.waitFinished(1));
}

TEST(LimitedConcurrencyQueue, WidthZeroRunsNothing) {
    auto queue = ZTLimitedConcurrencyQueue::initWithName("test.zero", 0);
    std::atomic<bool> ran{false};
    queue->runAsyncForIdentifier("A", "A1", [&] { ran = true; });
    drain(queue);
    // The item stays in the waiting collection instead of being dropped or run.
    dispatch_sync(queue->internalQueue(),
                  [&] { EXPECT_EQ(queue->waitingOperations().count("A"), 1u); });
    EXPECT_FALSE(ran);
}

}  // namespace
