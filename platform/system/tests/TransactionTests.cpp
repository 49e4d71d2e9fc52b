/*
 * Checks that a transaction stays open while a handle to it is left, and that a requested exit
 * waits until none is open. Two tests work inside this process, with a handler in place of the
 * real exit; the last one signals a helper process and follows it through its output. Open
 * transactions are shared by the whole process, so the tests drop their handles before they end.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "TestRoot.h"
#include "system/Transaction.h"
#include "system/TransactionTesting.h"

namespace {

using Names = std::vector<std::string>;

TEST(Transaction, OpenUntilTheLastHandleIsDropped) {
    EXPECT_EQ(os_transaction_create(nullptr), nullptr);
    os_transaction_t play = os_transaction_create("com.korvane.plavora.play");
    os_transaction_t apps = os_transaction_create("com.korvane.plexaux.handleAppsChanged");
    os_transaction_t again = os_transaction_create("com.korvane.plavora.play");
    // Each create call counts as its own transaction, even under the same name, and the list is
    // not in order of creation.
    EXPECT_EQ(TransactionTestingOpenNames(),
              (Names{"com.korvane.plavora.play", "com.korvane.plavora.play",
                     "com.korvane.plexaux.handleAppsChanged"}));
    EXPECT_EQ(os_transaction_get_name(apps), "com.korvane.plexaux.handleAppsChanged");
    EXPECT_NE(os_transaction_copy_description(apps).find("com.korvane.plexaux.handleAppsChanged"),
              std::string::npos);
    // A copy shares the transaction, so dropping `play` alone still leaves three open.
    os_transaction_t copy = play;
    play.reset();
    EXPECT_EQ(TransactionTestingOpenNames().size(), 3u);
    copy.reset();
    again.reset();
    EXPECT_EQ(TransactionTestingOpenNames(), (Names{"com.korvane.plexaux.handleAppsChanged"}));
    apps.reset();
    EXPECT_TRUE(TransactionTestingOpenNames().empty());
}

TEST(Transaction, ExitWhenCleanWaitsForTheLastTransaction) {
    std::optional<int> exited;
    TransactionTestingSetExitHandler([&](int status) { exited = status; });
    os_transaction_exit_when_clean();
    EXPECT_EQ(exited, 0) << "no transaction open: exits at once";
    exited.reset();

    os_transaction_t a = os_transaction_create("a");
    os_transaction_t b = os_transaction_create("b");
    os_transaction_exit_when_clean();
    EXPECT_TRUE(TransactionTestingExitPending());
    a.reset();
    EXPECT_FALSE(exited.has_value());
    b.reset();
    EXPECT_EQ(exited, 0);
    EXPECT_FALSE(TransactionTestingExitPending());
    // The handler refers to the local `exited`, so it must be removed before the test returns.
    TransactionTestingSetExitHandler({});
}

TEST(Transaction, ProcessExitsAfterSigtermOnlyOnceClean) {
    TestRoot root;
    HelperRun run = startHelper(NSYSTEM_TEST_HELPER, {"transaction", "com.korvane.test.work"});
    ASSERT_EQ(readLine(run.out), "ready");
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    ASSERT_EQ(readLine(run.out), "sigterm");
    writeLine(run.in, "ping");
    EXPECT_EQ(readLine(run.out), "alive") << "a process with an open transaction stays";
    writeLine(run.in, "release");
    EXPECT_EQ(readLine(run.out), "") << "end of output: the process ended";
    // Status 0 proves the clean exit: the helper returns 3 when it merely loses its input.
    EXPECT_EQ(waitHelper(run), 0);
}

}  // namespace
