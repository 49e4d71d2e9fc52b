/*
 * Checks account lookups, per-thread identity switching and the guard that turns exceptions into
 * errors. The identity tests run over a temporary device root holding small passwd and group
 * files, so expected ids such as 501 come from those files. Identity is switched inside worker
 * threads that record what they see, and the test thread compares the results after joining them.
 * The guard test needs no device root and passes plain lambdas.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "ZTIdentity.h"
#include "ZTOperationGuard.h"
#include "fundra/DeviceRootTesting.h"
#include "system/LogTesting.h"
#include "sysvora/SysvoraTesting.h"

namespace {

struct Ids {
    uid_t ruid, euid;
    gid_t rgid, egid;
    int groups;
};

// Asks the kernel directly through raw system calls, which report the credentials of the calling
// thread. The saved ids are read because the calls fill three values, and are then dropped.
Ids threadIds() {
    uid_t r, e, s;
    gid_t rg, eg, sg;
    syscall(SYS_getresuid, &r, &e, &s);
    syscall(SYS_getresgid, &rg, &eg, &sg);
    // A size of 0 makes getgroups return the number of supplementary groups without writing a
    // list.
    return {r, e, rg, eg, int(syscall(SYS_getgroups, 0, nullptr))};
}

class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("/etc/passwd",
                    "mobile:x:501:501::/var/mobile:/bin/false\n"
                    "_appstaged:x:333:333::/var/db/appstaged:/bin/false\n");
        // Listing mobile under shared gives it a second group, 777, beside its primary 501; the
        // group count checked after switching depends on this line.
        root_.write("/etc/group", "mobile:x:501:\nshared:x:777:mobile,_appstaged\n");
    }
    FKTemporaryDeviceRoot root_{"zt-identity"};
};

TEST_F(IdentityTest, AccountLookupsReadTheDeviceRootFirst) {
    uid_t uid = 0;
    gid_t gid = 0;
    FKURLPtr home;
    ASSERT_TRUE(ZTFetchInfoForUsername("mobile", &uid, &gid, &home));
    EXPECT_EQ(uid, 501u);
    EXPECT_EQ(gid, 501u);
    EXPECT_EQ(home->path(), "/var/mobile");
    std::string name;
    ASSERT_TRUE(ZTFetchInfoForUID(333, &name, &gid, nullptr, nullptr));
    EXPECT_EQ(name, "_appstaged");

    FKErrorPtr error;
    // A missing account is reported as an error even though the system call itself succeeded, and
    // the message says so.
    EXPECT_FALSE(ZTFetchInfoForUID(424242, &name, nullptr, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->localizedDescription(),
              "getpwuid_r succeeded but no user was found with uid 424242");
    LogCapture capture;
    // The 7 is a marker: a failed lookup must leave the caller's output as it was.
    uid = 7;
    EXPECT_FALSE(ZTFetchInfoForUsername("nobody-here", &uid, nullptr, nullptr));
    EXPECT_EQ(uid, 7u);
    EXPECT_TRUE(capture.containsFragment("getpwnam_r succeeded but no user was found with name"));
}

TEST_F(IdentityTest, AssumedIdentityBelongsToTheCallingThreadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Ids inside{}, afterRestore{}, other{};
    bool assumed = false;
    // Switching happens in a worker so that the test thread keeps its root credentials and can
    // serve as the baseline. The join makes the captured results readable here without a lock.
    std::thread worker([&] {
        FKErrorPtr error;
        assumed = ZTAssumeMobileIdentity(&error);
        inside = threadIds();
        std::thread([&] { other = threadIds(); }).join();
        ZTRestoreIdentity();
        afterRestore = threadIds();
    });
    worker.join();
    ASSERT_TRUE(assumed);
    EXPECT_EQ(inside.ruid, 501u);
    EXPECT_EQ(inside.euid, 501u);
    EXPECT_EQ(inside.rgid, 501u);
    EXPECT_EQ(inside.egid, 501u);
    EXPECT_EQ(inside.groups, 2);  // mobile and shared
    Ids main = threadIds();
    EXPECT_EQ(main.euid, 0u);
    EXPECT_EQ(main.ruid, 0u);
    EXPECT_EQ(afterRestore.euid, 0u);
    // Compared with the test thread rather than with fixed numbers, because root's group and group
    // count depend on the machine running the test.
    EXPECT_EQ(afterRestore.egid, main.egid);
    EXPECT_EQ(afterRestore.groups, main.groups);
    // A thread started by the switched thread inherits its credentials (they are copied when a
    // thread is made), which is why nothing between assume and restore hands work to others.
    EXPECT_EQ(other.euid, 501u);
}

TEST_F(IdentityTest, MisuseWarnsAndGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Replaces the fixture's passwd file with one that also has a root entry, to match the 0/0
    // identity assumed below.
    root_.write("/etc/passwd",
                "root:x:0:0::/root:/bin/sh\nmobile:x:501:501::/var/mobile:/bin/false\n");
    LogCapture faults;
    ZLLogCapture lines;
    std::thread([&] {
        FKErrorPtr error;
        // Assuming 0/0 succeeds with a warning but does not count as an assumed identity, so the
        // restore that follows warns as well.
        EXPECT_TRUE(ZTAssumeIdentity(0, 0, &error));
        ZTRestoreIdentity();
    }).join();
    EXPECT_TRUE(
        lines.contains("Attempting to assume an identity of 0/0, which should be the "
                       "default for the helper service"));
    EXPECT_TRUE(lines.contains(
        "Attempting to restore an identity without having first assumed an identity"));
    EXPECT_TRUE(faults.containsFragment("Attempting to restore an identity without having first"));
    EXPECT_EQ(threadIds().euid, 0u);
}

TEST(OperationGuard, AnExceptionBecomesCodeFourAndTheCleanUpRuns) {
    ZLLogCapture lines;
    FKErrorPtr replied;
    bool cleaned = false;
    // The handler has run by the time the call returns, so the locals can be checked at once. The
    // text "boom" ends up between the fixed prefix and the call stack part of the description.
    ZTRunGuarded(
        "-[Test operation]", [] { throw std::runtime_error("boom"); },
        [&](FKErrorPtr e) {
            cleaned = true;
            replied = e;
        });
    ASSERT_TRUE(cleaned);
    ASSERT_TRUE(replied);
    EXPECT_EQ(replied->domain(), "ZTInstallerErrorDomain");
    EXPECT_EQ(replied->code(), 4);
    EXPECT_EQ(replied->localizedDescription(), "Got exception: boom : (no call stack symbols)");
    bool ran = false;
    // A body that returns normally must not reach the handler, which would fail the test.
    ZTRunGuarded(
        "-[Test quiet]", [&] { ran = true; }, [&](FKErrorPtr) { ADD_FAILURE(); });
    EXPECT_TRUE(ran);
}

}  // namespace
