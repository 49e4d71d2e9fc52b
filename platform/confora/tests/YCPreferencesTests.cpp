/*
 * Exercises preference sets against a temporary device root: what a commit puts on disk, how bad
 * input is reported, how two sets of one file exclude each other, and whether two processes lose
 * updates. The test framework builds a new fixture, and with it a new root object, for each test,
 * so they can all use the same path.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "confora/YCPreferences.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

constexpr const char* kPath = "/Library/Preferences/com.korvane.test.control.plist";

class Confora : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root{"confora"};
};

TEST_F(Confora, AMissingFileOpensEmptyAndACommitWritesABinaryPropertyList) {
    YCPreferencesRef prefs = YCPreferencesCreate("tests", kPath);
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(YCPreferencesGetValue(prefs, "DisableNexus").isNone());
    EXPECT_EQ(YCError(), kYCStatusNoKey);
    ASSERT_TRUE(YCPreferencesSetValue(prefs, "DisableNexus", FKValue(true)));
    ASSERT_TRUE(YCPreferencesSetValue(prefs, "FallbackDefault", FKValue(int64_t{-3})));
    // Nothing reaches the file before the commit.
    EXPECT_TRUE(
        YCPreferencesGetValue(YCPreferencesCreate("other", kPath), "DisableNexus").isNone());
    ASSERT_TRUE(YCPreferencesCommitChanges(prefs));

    // Reads the file without going through a set, so the format and the values are checked as they
    // are on disk.
    FKPropertyListFormat format{};
    FKValue stored = FKPropertyListReadFile(FKDevicePath(kPath), nullptr, &format);
    EXPECT_EQ(format, FKPropertyListFormat::Binary);
    EXPECT_EQ(stored.objectForKey("DisableNexus"), FKValue(true));
    EXPECT_EQ(stored.objectForKey("FallbackDefault"), FKValue(int64_t{-3}));

    // This set is opened after the commit and so starts from the stored values.
    YCPreferencesRef again = YCPreferencesCreate("again", kPath);
    EXPECT_FALSE(YCPreferencesRemoveValue(again, "Missing"));
    EXPECT_EQ(YCError(), kYCStatusNoKey);
    ASSERT_TRUE(YCPreferencesRemoveValue(again, "DisableNexus"));
    ASSERT_TRUE(YCPreferencesCommitChanges(again));
    EXPECT_TRUE(FKPropertyListReadFile(FKDevicePath(kPath)).objectForKey("DisableNexus").isNone());
    ASSERT_TRUE(YCPreferencesRemoveAllValues(again));
    ASSERT_TRUE(YCPreferencesCommitChanges(again));
    EXPECT_EQ(FKPropertyListReadFile(FKDevicePath(kPath)).count(), 0u);
}

TEST_F(Confora, BadInputFailsWithAnErrorText) {
    EXPECT_FALSE(YCPreferencesCreate("", kPath));
    EXPECT_EQ(YCError(), kYCStatusInvalidArgument);
    // A property list whose root is an array gets past the parser and has to fail at the
    // dictionary check.
    root.write(kPath, "<plist><array/></plist>");
    EXPECT_FALSE(YCPreferencesCreate("tests", kPath));
    ASSERT_TRUE(YCCopyLastError());
    EXPECT_NE(YCCopyLastError()->localizedDescription().find("not a dictionary"),
              std::string::npos);

    // Returns to a missing file, so that the set opens and the remaining checks reach the calls on
    // the set itself.
    root.write(kPath, "");
    ::unlink(FKDevicePath(kPath).c_str());
    YCPreferencesRef prefs = YCPreferencesCreate("tests", kPath);
    ASSERT_TRUE(prefs);
    EXPECT_FALSE(YCPreferencesSetValue(prefs, "Key", FKValue()));
    EXPECT_FALSE(YCPreferencesUnlock(prefs));
    EXPECT_EQ(YCError(), kYCStatusNeedLock);
    EXPECT_STREQ(YCErrorString(kYCStatusNeedLock), "Lock required for this operation");
}

TEST_F(Confora, TheLockExcludesOtherSetsAndReadsTheFileAgain) {
    YCPreferencesRef a = YCPreferencesCreate("a", kPath);
    YCPreferencesRef b = YCPreferencesCreate("b", kPath);
    ASSERT_TRUE(YCPreferencesLock(a, true));
    // Both sets live in one process, yet they exclude each other because each opens the lock file
    // itself and flock treats separate opens as separate holders. Without waiting the call fails
    // at once; a waiting call would hang this thread, which also has to unlock.
    EXPECT_FALSE(YCPreferencesLock(b, false));
    EXPECT_EQ(YCError(), kYCStatusLocked);
    ASSERT_TRUE(YCPreferencesSetValue(a, "CriticalDomains", FKValue(FKArray{FKValue("x")})));
    ASSERT_TRUE(YCPreferencesCommitChanges(a));

    // A waiting lock blocks until the holder unlocks, then sees the committed value.
    std::atomic<bool> locked{false};
    // Waits on a second thread because this one must do the unlock. The check that follows holds
    // however far the thread has got, since the flag cannot become true while the first set has
    // the lock.
    std::thread waiter([&] { locked = YCPreferencesLock(b, true); });
    EXPECT_FALSE(locked.load());
    ASSERT_TRUE(YCPreferencesUnlock(a));
    waiter.join();
    ASSERT_TRUE(locked.load());
    // The second set was opened before the commit, so it can know this value only from the reload
    // at its lock.
    EXPECT_EQ(YCPreferencesGetValue(b, "CriticalDomains"), FKValue(FKArray{FKValue("x")}));
    ASSERT_TRUE(YCPreferencesUnlock(b));

    // Uncommitted changes made on a stale read are refused at the lock.
    ASSERT_TRUE(YCPreferencesSetValue(b, "DisableNexus", FKValue(true)));
    // The first set has no pending edits after its commit, so this lock reloads the file. Its next
    // commit then puts the second set's signature out of date.
    ASSERT_TRUE(YCPreferencesLock(a, true));
    ASSERT_TRUE(YCPreferencesSetValue(a, "DisableRestrictions", FKValue(true)));
    ASSERT_TRUE(YCPreferencesCommitChanges(a));
    ASSERT_TRUE(YCPreferencesUnlock(a));
    EXPECT_FALSE(YCPreferencesLock(b, true));
    EXPECT_EQ(YCError(), kYCStatusStale);
}

TEST_F(Confora, CommitsOfTwoProcessesUnderTheLockLoseNothing) {
    {
        YCPreferencesRef prefs = YCPreferencesCreate("init", kPath);
        ASSERT_TRUE(YCPreferencesSetValue(prefs, "Count", FKValue(int64_t{0})));
        ASSERT_TRUE(YCPreferencesCommitChanges(prefs));
    }
    // The count has to be read after the lock, which reloads the file. A value read at opening
    // could be older than the other process's latest commit.
    auto bump = [] {
        for (int i = 0; i < 20; ++i) {
            YCPreferencesRef prefs = YCPreferencesCreate("bump", kPath);
            if (!prefs || !YCPreferencesLock(prefs, true)) return false;
            int64_t n = YCPreferencesGetValue(prefs, "Count").integerValue();
            YCPreferencesSetValue(prefs, "Count", FKValue(n + 1));
            if (!YCPreferencesCommitChanges(prefs) || !YCPreferencesUnlock(prefs)) return false;
        }
        return true;
    };
    // Parent and child each add 1 twenty times to a count of 0, so the result must be 40; a lost
    // update would leave it lower. The child leaves through _exit so that it runs neither the rest
    // of the test nor the destructors and exit handlers copied from the parent.
    pid_t child = ::fork();
    if (child == 0) ::_exit(bump() ? 0 : 1);
    EXPECT_TRUE(bump());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(YCPreferencesGetValue(YCPreferencesCreate("read", kPath), "Count"),
              FKValue(int64_t{40}));
}

}  // namespace
