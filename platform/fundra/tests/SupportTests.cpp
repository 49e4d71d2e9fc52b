/*
 * Covers the smaller support pieces: the mapping of device paths below a root directory, a cache
 * with a count limit, notification delivery, the log hook, and file management. The path test sets
 * environment variables itself, while the file tests get a root of their own from TestRoot and
 * build their paths with FKDevicePath. The log handler and the user directory suffix are state of
 * the whole process, so the code that sets them also resets them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "TestRoot.h"
#include "fundra/DeviceRoot.h"
#include "fundra/EnvironmentTesting.h"
#include "fundra/FKCache.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKFileManagerTesting.h"
#include "fundra/FKLog.h"
#include "fundra/FKLogTesting.h"
#include "fundra/FKNotificationCenter.h"

TEST(DeviceRootTest, RootFromEnvironmentAndPathMapping) {
    FKScopedEnvironment environment;
    setenv("NERITH_ROOT", "/srv/dev/", 1);
    // The trailing slash is dropped, so that appending a path which begins with a slash does not
    // double it.
    EXPECT_EQ(FKDeviceRoot(), "/srv/dev");
    EXPECT_EQ(FKDevicePath("/Library/Preferences/com.korvane.plexon.control.plist"),
              "/srv/dev/Library/Preferences/com.korvane.plexon.control.plist");
    EXPECT_EQ(FKDevicePath("/tmp/x"), "/srv/dev/tmp/x");
    // A trailing slash on the path itself is kept, while "/" alone gives the bare root.
    EXPECT_EQ(FKDevicePath("/tmp/dir/"), "/srv/dev/tmp/dir/");
    EXPECT_EQ(FKDevicePath("/"), "/srv/dev");
    // Dot-dot never leaves the root.
    EXPECT_EQ(FKDevicePath("/../../etc/passwd"), "/srv/dev/etc/passwd");
    EXPECT_EQ(FKDevicePath("/a/./b/../c"), "/srv/dev/a/c");
    setenv("NERITH_ROOT", "", 1);
    setenv("HOME", "/home/someone", 1);
    // Without a usable NERITH_ROOT the root falls back to .nerith in the home directory.
    EXPECT_EQ(FKDeviceRoot(), "/home/someone/.nerith");
    unsetenv("NERITH_ROOT");
    EXPECT_EQ(FKDeviceRoot(), "/home/someone/.nerith");
}

TEST(FKCacheTest, CountLimitDropsLeastRecentlyUsed) {
    FKCache<std::string, int> cache(2);
    cache.setObject(1, "a");
    cache.setObject(2, "b");
    EXPECT_EQ(cache.objectForKey("a"), 1);  // "a" is now the most recent
    cache.setObject(3, "c");
    EXPECT_EQ(cache.count(), 2u);
    // Reading "a" moved it ahead of "b", so adding "c" to the full cache pushed out "b".
    EXPECT_FALSE(cache.objectForKey("b"));
    EXPECT_EQ(cache.objectForKey("a"), 1);
    cache.setObject(4, "a");  // replacing does not grow
    EXPECT_EQ(cache.objectForKey("a"), 4);
    EXPECT_EQ(cache.count(), 2u);
    cache.removeObjectForKey("a");
    EXPECT_FALSE(cache.objectForKey("a"));
    // A limit of 0 means no limit. "c" is still there, so the 50 new keys make 51.
    cache.setCountLimit(0);
    for (int i = 0; i < 50; ++i) cache.setObject(i, std::to_string(i));
    EXPECT_EQ(cache.count(), 51u);
    cache.removeAllObjects();
    EXPECT_EQ(cache.count(), 0u);
}

TEST(FKNotificationCenterTest, DeliveryFilteringAndRemoval) {
    FKNotificationCenter center;
    int a = 0, all = 0;
    // Declared before the observer is added, since the block captures it by reference and needs
    // the handle that is assigned afterwards.
    FKNotificationObserverPtr self;
    auto obsA = center.addObserverForName("A", [&](const FKNotification& n) {
        ++a;
        EXPECT_EQ(n.object, FKValue("sender"));
        EXPECT_EQ(n.userInfo.at("k"), FKValue(1));
    });
    // This observer is not tied to one name: A once and B twice make the 3 expected below.
    auto obsAll = center.addObserverForName("", [&](const FKNotification&) { ++all; });
    // An observer that removes itself while being called.
    self =
        center.addObserverForName("B", [&](const FKNotification&) { center.removeObserver(self); });
    center.postNotificationName("A", FKValue("sender"), {{"k", 1}});
    center.postNotificationName("B");
    // The second post checks that removing an observer in the middle of a delivery left the list
    // of observers usable.
    center.postNotificationName("B");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(all, 3);
    center.removeObserver(obsA);
    center.postNotificationName("A", FKValue("sender"), {{"k", 1}});
    EXPECT_EQ(a, 1);
    EXPECT_EQ(all, 4);
    EXPECT_EQ(FKNotificationCenter::defaultCenter(), FKNotificationCenter::defaultCenter());
}

TEST(FKLogTest, CaptureHook) {
    std::string got;
    FKLogSetHandlerForTesting([&](const std::string& line) { got = line; });
    FKLog("Error: PLVLoggerSession has ended already.");
    // The handler refers to the local string, so it must be taken out before the test returns.
    FKLogSetHandlerForTesting(nullptr);
    EXPECT_EQ(got, "Error: PLVLoggerSession has ended already.");
}

// The per-user directory suffix is process state: each test forgets the one it set.
class FKFileManagerTest : public TestRoot {
  protected:
    void TearDown() override {
        FKResetUserDirectorySuffix();
        // Overriding hides the base version, which drops the device root, so it has to be called
        // here.
        TestRoot::TearDown();
    }
};

TEST_F(FKFileManagerTest, CreateEnumerateRemove) {
    auto fm = FKFileManager::defaultManager();
    std::string base = FKDevicePath("/var/tmp/a");
    FKErrorPtr err;
    // Without the flag for intermediate directories this fails, because the parent "b" does not
    // exist yet.
    EXPECT_FALSE(fm->createDirectoryAtPath(base + "/b/c", false, 0755, &err));
    ASSERT_TRUE(err);
    EXPECT_TRUE(fm->createDirectoryAtPath(base + "/b/c", true, 0755, &err));
    EXPECT_TRUE(fm->createDirectoryAtPath(base + "/b/c", true, 0755, &err));  // exists: fine
    ASSERT_TRUE(FKWriteFileAtomically(base + "/b/f.txt", FKData{'h', 'i'}));
    ASSERT_TRUE(FKWriteFileAtomically(base + "/top", FKData{}));
    bool isDir = false;
    EXPECT_TRUE(fm->fileExistsAtPath(base + "/b", &isDir));
    EXPECT_TRUE(isDir);
    EXPECT_EQ(*fm->contentsOfDirectoryAtPath(base), (std::vector<std::string>{"b", "top"}));
    // Paths are relative to the base, in sorted order, with a directory ahead of what it contains.
    EXPECT_EQ(*fm->subpathsOfDirectoryAtPath(base),
              (std::vector<std::string>{"b", "b/c", "b/f.txt", "top"}));
    EXPECT_FALSE(fm->contentsOfDirectoryAtPath(base + "/nope", &err));
    EXPECT_EQ(err->code(), FKFileReadNoSuchFileError);

    EXPECT_TRUE(fm->removeItemAtPath(base, &err));
    EXPECT_FALSE(fm->fileExistsAtPath(base));
    EXPECT_FALSE(fm->removeItemAtPath(base, &err));
    EXPECT_EQ(err->domain(), FKMorvoErrorDomain);
    // Removing a missing item has a different code from reading one, as the listing above shows.
    EXPECT_EQ(err->code(), FKFileNoSuchFileError);
}

TEST_F(FKFileManagerTest, AtomicWriteReadAndBounds) {
    std::string path = FKDevicePath("/Library/x/file.bin");
    // The test does not create /Library/x, so the write has to make the missing parent
    // directories.
    ASSERT_TRUE(FKWriteFileAtomically(path, FKData(1000, 7), 0600));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto data = FKReadFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, FKData(1000, 7));
    FKErrorPtr err;
    // The file has 1000 bytes, so a bound of 999 is exceeded by one. The read must fail and not
    // return a shortened result.
    EXPECT_FALSE(FKReadFile(path, 999, &err));
    EXPECT_EQ(err->code(), FKFileReadTooLargeError);
    EXPECT_FALSE(FKReadFile(path + ".missing", 100, &err));
    EXPECT_EQ(err->code(), FKFileReadNoSuchFileError);
    // No temporary files are left beside it.
    EXPECT_EQ(
        *FKFileManager::defaultManager()->contentsOfDirectoryAtPath(FKDevicePath("/Library/x")),
        std::vector<std::string>{"file.bin"});
    // A write into a path whose parent is a file fails with an error, not a crash.
    EXPECT_FALSE(FKWriteFileAtomically(path + "/child", FKData{1}, 0644, &err));
    EXPECT_TRUE(err);
}

TEST_F(FKFileManagerTest, UserDirectories) {
    // With true the directory is also created, as the existence check below shows.
    auto caches = FKFileManager::defaultManager()->URLForDirectory(FKCachesDirectory, true);
    ASSERT_TRUE(caches);
    EXPECT_EQ(*caches, root_ + "/var/mobile/Library/Caches");
    EXPECT_TRUE(FKFileManager::defaultManager()->fileExistsAtPath(*caches));
    EXPECT_EQ(FKTemporaryDirectory(), root_ + "/var/mobile/tmp/");
    // A suffix becomes part of the path, and this one would lead out of the tmp directory.
    EXPECT_FALSE(FKSetUserDirectorySuffix("../x"));
    EXPECT_TRUE(FKSetUserDirectorySuffix("com.korvane.Tallyid"));
    EXPECT_EQ(FKTemporaryDirectory(), root_ + "/var/mobile/tmp/com.korvane.Tallyid/");
    EXPECT_TRUE(FKFileManager::defaultManager()->fileExistsAtPath(FKTemporaryDirectory()));
}
