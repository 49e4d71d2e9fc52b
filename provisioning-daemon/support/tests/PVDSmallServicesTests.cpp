/*
 * Tests the provisioning daemon's shared log and signpost handles, its named transaction task and
 * its expiring cache. Log output is read back through a LogCapture, open transactions through a
 * list of their names, and cache lifetimes through a clock the tests move by hand, so no lifetime
 * test has to sleep. Including TestDeviceRoot.h is enough to register a global test environment,
 * which puts a temporary device root in place before the first test runs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PVDExpireCache.h"
#include "PVDLogFacility.h"
#include "PVDSignpostFacility.h"
#include "PVDTransactionTask.h"
#include "TestDeviceRoot.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"
#include "system/TransactionTesting.h"

namespace {

// Counts exact matches in the list of open transaction names. Each test uses a name of its own, so
// transactions opened elsewhere do not change its count.
size_t OpenCount(const std::string& name) {
    auto names = TransactionTestingOpenNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

TEST(PVDLogFacilityTest, OneHandleForTheDaemon) {
    const os_log_t& log = PVDLogFacility();
    ASSERT_TRUE(log);
    EXPECT_EQ(log, PVDLogFacility());
    EXPECT_EQ(os_log_get_subsystem(log), "com.korvane.provisad");
    EXPECT_EQ(os_log_get_category(log), "log");

    // Checks a message sent through the handle, since the record must carry the same subsystem and
    // category as the handle itself.
    LogCapture capture;
    os_log_error(PVDLogFacility(), "Failed to do %d things", 3);
    ASSERT_TRUE(capture.contains("Failed to do 3 things"));
    auto record = capture.records().back();
    EXPECT_EQ(record.subsystem, "com.korvane.provisad");
    EXPECT_EQ(record.category, "log");
}

TEST(PVDSignpostFacilityTest, HandleAndFreshIdentifiers) {
    const os_log_t& log = PVDSignpostFacility();
    ASSERT_TRUE(log);
    EXPECT_EQ(log, PVDSignpostFacility());
    EXPECT_EQ(os_log_get_subsystem(log), "com.korvane.provisad.signposts");
    EXPECT_EQ(os_log_get_category(log), "signposts");
    EXPECT_NE(log, PVDLogFacility());

    // The set drops duplicates, so 16 entries after 16 insertions prove that no identifier was
    // handed out twice.
    std::set<os_signpost_id_t> ids;
    for (int i = 0; i < 16; ++i) {
        os_signpost_id_t id = PVDGenerateSignpostID();
        EXPECT_NE(id, OS_SIGNPOST_ID_NULL);
        EXPECT_NE(id, OS_SIGNPOST_ID_INVALID);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 16u);

    LogCapture capture;
    // Begin and end must share one identifier, because that is what pairs them as a single
    // interval.
    os_signpost_id_t id = PVDGenerateSignpostID();
    os_signpost_interval_begin(log, id, "ResolveService");
    os_signpost_interval_end(log, id, "ResolveService");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].isSignpost);
    EXPECT_EQ(records[0].signpostType, OS_SIGNPOST_INTERVAL_BEGIN);
    EXPECT_EQ(records[1].signpostType, OS_SIGNPOST_INTERVAL_END);
    for (const auto& record : records) {
        EXPECT_EQ(record.subsystem, "com.korvane.provisad.signposts");
        EXPECT_EQ(record.signpostID, id);
        EXPECT_EQ(record.signpostName, "ResolveService");
    }
}

TEST(PVDTransactionTaskTest, HoldsTheNamedTransactionUntilReleased) {
    const std::string name = "com.korvane.provisad.test.release";
    auto task = PVDTransactionTask::createTransactionWithIdentifier(name);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->transactionID(), name);
    EXPECT_EQ(OpenCount(name), 1u);
    // Only the start of the description is compared while the transaction is held, as the text
    // after it belongs to the live transaction object.
    EXPECT_NE(task->description().find("<PVDTransactionTask: TaskID: " + name + " Transaction: "),
              std::string::npos);

    task->releaseTransaction();
    EXPECT_EQ(OpenCount(name), 0u);
    EXPECT_EQ(task->description(),
              "<PVDTransactionTask: TaskID: " + name + " Transaction: (null)>");
    // Releasing twice must be harmless: the count stays at 0.
    task->releaseTransaction();
    EXPECT_EQ(OpenCount(name), 0u);
    // Opening another transaction of the same name is not disturbed by the old task's end.
    auto second = PVDTransactionTask::createTransactionWithIdentifier(name);
    task.reset();
    EXPECT_EQ(OpenCount(name), 1u);
    second.reset();
    EXPECT_EQ(OpenCount(name), 0u);
}

TEST(PVDTransactionTaskTest, FreeingTheTaskEndsTheTransaction) {
    const std::string name = "com.korvane.provisad.test.free";
    {
        // There is no explicit release here, so only the destruction of the task at the end of the
        // block can bring the count back to 0.
        auto task = PVDTransactionTask::createTransactionWithIdentifier(name);
        EXPECT_EQ(OpenCount(name), 1u);
    }
    EXPECT_EQ(OpenCount(name), 0u);
}

TEST(PVDTransactionTaskTest, RefusesAMissingName) {
    // Comparing the whole list before and after shows that a refused call opens nothing under any
    // name.
    auto before = TransactionTestingOpenNames();
    LogCapture capture;
    EXPECT_FALSE(PVDTransactionTask::createTransactionWithIdentifier(std::nullopt));
    EXPECT_FALSE(PVDTransactionTask::createTransactionWithIdentifier(std::string()));
    auto messages = capture.messages();
    // A missing name and an empty one are refused with the same message, hence two occurrences.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Failed to create os_transaction, Nil transactionID passed"),
              2);
    EXPECT_EQ(TransactionTestingOpenNames(), before);
}

class PVDExpireCacheTest : public ::testing::Test {
  protected:
    // The fixture builds the clock before the test body runs, so it is in place when a cache is
    // created.
    ManualClock clock_{1000.0};
};

TEST_F(PVDExpireCacheTest, EntryIsAnsweredUntilItsExpirationHasPassed) {
    PVDExpireCache cache(60.0);
    cache.setObject(FKValue("subscribed"), "user");
    // The time is now 1060, exactly the expiration of an entry stored at 1000 for 60 seconds. The
    // limit itself still counts as alive.
    clock_.advance(60.0);
    EXPECT_EQ(cache.objectForKey("user"), FKValue("subscribed"));
    EXPECT_EQ(cache.count(), 1u);

    clock_.advance(0.001);
    EXPECT_EQ(cache.count(), 1u);  // expired entries stay until looked up
    EXPECT_TRUE(cache.objectForKey("user").isNone());
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_TRUE(cache.objectForKey("absent").isNone());
}

TEST_F(PVDExpireCacheTest, StoringAgainRestartsTheLifetime) {
    PVDExpireCache cache(10.0);
    cache.setObject(FKValue(1), "k");
    // Stored at 1000, the first value would end at 1010. Storing again at 1008 moves the end to
    // 1018, so a lookup at 1016 finds 2 and one at 1018.5 finds nothing.
    clock_.advance(8.0);
    cache.setObject(FKValue(2), "k");
    clock_.advance(8.0);
    EXPECT_EQ(cache.objectForKey("k"), FKValue(2));
    clock_.advance(2.5);
    EXPECT_TRUE(cache.objectForKey("k").isNone());
}

TEST_F(PVDExpireCacheTest, CountLimitBoundsTheStorage) {
    PVDExpireCache byDefault(60.0);
    EXPECT_EQ(byDefault.countLimit(), 10u);
    // Fifteen different keys go into a cache limited to 10, so five of them must have made room.
    for (int i = 0; i < 15; ++i) byDefault.setObject(FKValue(i), "key" + std::to_string(i));
    EXPECT_EQ(byDefault.count(), 10u);

    PVDExpireCache small(60.0, 2);
    small.setObject(FKValue(1), "a");
    small.setObject(FKValue(2), "b");
    small.setObject(FKValue(3), "c");
    EXPECT_EQ(small.count(), 2u);
    // The newest entry must survive the eviction; whether a or b was dropped is left open.
    EXPECT_EQ(small.objectForKey("c"), FKValue(3));

    small.removeObjectForKey("c");
    EXPECT_TRUE(small.objectForKey("c").isNone());
    small.removeAllObjects();
    EXPECT_EQ(small.count(), 0u);
}

}  // namespace
