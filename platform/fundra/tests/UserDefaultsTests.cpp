/*
 * Tests suites of user defaults, each stored as one property list below /Library/Preferences in
 * the test's private device root. Values set through one instance must show up in other instances,
 * threads and processes, and in the file itself. Several tests therefore go around the suite: they
 * write, replace or delete its file directly, or fork a child that opens the same suite, and then
 * read through an instance opened earlier. The rest cover refused values, batches stored as a
 * whole, files that cannot be parsed or read, and the removal of a whole domain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestRoot.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKUserDefaults.h"

namespace {

// suite() and file() share a default name, so called without arguments they mean the same suite
// and its file.
class UserDefaultsTest : public TestRoot {
  protected:
    std::shared_ptr<FKUserDefaults> suite(const std::string& name = "com.korvane.test") {
        auto d = FKUserDefaults::initWithSuiteName(name);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded
        // and the pointer is still returned.
        EXPECT_TRUE(d);
        return d;
    }
    std::string file(const std::string& name = "com.korvane.test") {
        return FKDevicePath("/Library/Preferences/" + name + ".plist");
    }
    // Runs body in a child process and answers its exit status.
    template <class Body>
    int inChild(Body body) {
        pid_t pid = fork();
        // _exit ends the child at once. A normal return would let it go on with the rest of the
        // test, and exit would run the handlers and flush the output buffers copied from the
        // parent.
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        // 100 stands for a child that did not exit normally, apart from the small codes the bodies
        // return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
};

}  // namespace

TEST_F(UserDefaultsTest, TypedValuesPersistInTheSuiteFile) {
    auto d = suite();
    EXPECT_TRUE(d->setInteger(42, "developerProfileCount"));
    EXPECT_TRUE(d->setBool(true, "developerProfileLoaded"));
    EXPECT_TRUE(d->setDouble(2.5, "ReportInterval"));
    EXPECT_TRUE(d->setDate(FKDate(100), "lastTransitTimestamp"));
    EXPECT_TRUE(d->setData(FKData{1, 2, 3}, "privateDatabaseData"));
    EXPECT_TRUE(d->setObject(FKValue(FKArray{"a", "b"}), "homesRefreshed"));
    EXPECT_EQ(d->integerForKey("developerProfileCount"), 42);
    EXPECT_TRUE(d->boolForKey("developerProfileLoaded"));
    EXPECT_EQ(d->doubleForKey("ReportInterval"), 2.5);
    EXPECT_EQ(d->dateForKey("lastTransitTimestamp"), FKDate(100));
    EXPECT_EQ(d->dataForKey("privateDatabaseData"), (FKData{1, 2, 3}));
    EXPECT_EQ(d->arrayForKey("homesRefreshed")->size(), 2u);

    // Values of another kind read as nothing / 0.
    EXPECT_FALSE(d->dataForKey("ReportInterval"));
    EXPECT_FALSE(d->dateForKey("developerProfileCount"));
    EXPECT_EQ(d->integerForKey("homesRefreshed"), 0);
    EXPECT_FALSE(d->objectForKey("missing"));
    EXPECT_EQ(d->integerForKey("missing"), 0);

    // The file holds the suite, readable as a property list.
    FKValue onDisk = FKPropertyListReadFile(file());
    EXPECT_EQ(onDisk.objectForKey("developerProfileCount"), FKValue(int64_t{42}));
    EXPECT_EQ(FKValue(d->dictionaryRepresentation()), onDisk);

    EXPECT_TRUE(d->removeObjectForKey("developerProfileCount"));
    EXPECT_FALSE(d->objectForKey("developerProfileCount"));
    EXPECT_TRUE(d->setObject(FKValue(), "ReportInterval"));  // nothing removes
    // Six values were set and two of them are gone, one removed and one set to nothing.
    EXPECT_EQ(d->dictionaryRepresentation().size(), 4u);
}

TEST_F(UserDefaultsTest, InstancesOfOneSuiteShareAndSuitesAreSeparate) {
    auto a = suite(), b = suite(), other = suite("com.korvane.other");
    a->setObject(FKValue("v"), "k");
    // The second instance sees the value without a call to synchronize.
    EXPECT_EQ(b->objectForKey("k"), FKValue("v"));
    EXPECT_FALSE(other->objectForKey("k"));
    EXPECT_EQ(a->suiteName(), "com.korvane.test");
    // The name becomes a file name, so a slash or a dot name would point somewhere else, and 300
    // characters are more than common file systems allow in one name.
    for (const std::string& bad :
         {std::string("a/b"), std::string(".."), std::string("."), std::string(300, 'x')})
        EXPECT_FALSE(FKUserDefaults::initWithSuiteName(bad)) << bad;
    EXPECT_TRUE(FKUserDefaults::initWithSuiteName(""));  // the standard suite
}

TEST_F(UserDefaultsTest, ValuesThatAreNotPropertyListsAreRefused) {
    auto d = suite();
    // A valid value goes in first, so the last check can show that a refused write keeps it.
    d->setObject(FKValue(1), "k");
    EXPECT_FALSE(d->setObject(FKValue::null(), "k"));
    EXPECT_FALSE(d->setObject(FKValue(FKDictionary{{"x", FKValue::null()}}), "k"));
    ASSERT_TRUE(d->lastError());
    EXPECT_EQ(d->lastError()->code(), FKPropertyListWriteInvalidError);
    EXPECT_EQ(d->objectForKey("k"), FKValue(1));
}

TEST_F(UserDefaultsTest, SeveralValuesAreStoredTogetherOrNotAtAll) {
    auto d = suite();
    // Stored up front so that the batch has something to remove: an entry without a value deletes
    // its key.
    ASSERT_TRUE(d->setObject(FKValue("old"), "gone"));
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    ASSERT_TRUE(d->setObjectsForKeys(
        {{"cache", FKValue(FKData{1, 2})}, {"tokens", FKValue("t")}, {"gone", FKValue()}}));
    EXPECT_EQ(d->dictionaryRepresentation(),
              (FKDictionary{{"cache", FKValue(FKData{1, 2})}, {"tokens", FKValue("t")}}));
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // The new file is complete before it takes the old one's place, so both exist for a moment and
    // cannot share an inode number.
    EXPECT_NE(after.st_ino, before.st_ino) << "one replacement of the file";

    // One value that is not a property list: none of them is stored.
    EXPECT_FALSE(d->setObjectsForKeys({{"cache", FKValue("new")}, {"bad", FKValue::null()}}));
    ASSERT_TRUE(d->lastError());
    EXPECT_EQ(d->lastError()->code(), FKPropertyListWriteInvalidError);
    EXPECT_EQ(d->objectForKey("cache"), FKValue(FKData{1, 2}));
    EXPECT_TRUE(d->objectForKey("bad").isNone());
}

TEST_F(UserDefaultsTest, ArchivesStoredAsData) {
    auto d = suite();
    FKValue map(FKDictionary{{"user", FKValue(FKArray{1, 2})}});
    auto data = FKKeyedArchiver::archivedDataWithRootObject(map, true);
    ASSERT_TRUE(data);
    d->setObject(FKValue(*data), "VeskEndpointSettings");
    auto stored = d->dataForKey("VeskEndpointSettings");
    ASSERT_TRUE(stored);
    // The list names the classes of the values inside the archive: the dictionary, its array and
    // the numbers.
    EXPECT_EQ(FKKeyedUnarchiver::unarchivedObjectOfClasses(
                  {FKDictionaryClassName, FKArrayClassName, FKNumberClassName}, *stored),
              map);
    // A plain value read back through the decoding path is nothing.
    d->setObject(FKValue("plain"), "plain");
    EXPECT_FALSE(d->dataForKey("plain"));
}

TEST_F(UserDefaultsTest, ChangesByAnotherProcessAreSeen) {
    auto d = suite();
    d->setInteger(1, "count");
    // Reading before the fork lets the instance see the old state, so a view kept from then would
    // still answer 1 after the child has written.
    EXPECT_EQ(d->integerForKey("count"), 1);
    // The child writes through its own view of the same suite.
    int rc = inChild([] {
        auto c = FKUserDefaults::initWithSuiteName("com.korvane.test");
        // The exit code tells the failures apart: 1 for not seeing the parent's value, 2 for a
        // failed write.
        if (c->integerForKey("count") != 1) return 1;
        if (!c->setInteger(2, "count") || !c->setObject(FKValue("child"), "who")) return 2;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d->integerForKey("count"), 2);
    EXPECT_EQ(d->objectForKey("who"), FKValue("child"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersInTwoProcessesLoseNothing) {
    auto d = suite();
    d->setInteger(0, "seed");
    constexpr int kWrites = 100;
    // Answers a function that writes 100 keys under the given prefix. All keys live in one file,
    // so a process that read it, added a key and wrote it back without shutting out the other
    // would wipe out the other's latest key.
    auto writer = [](const char* prefix) {
        return [prefix] {
            auto c = FKUserDefaults::initWithSuiteName("com.korvane.test");
            for (int i = 0; i < kWrites; ++i)
                if (!c->setInteger(i, std::string(prefix) + std::to_string(i))) return 1;
            return 0;
        };
    };
    // The child writes the "a" keys while the parent writes the "b" keys below, so the two
    // overlap.
    pid_t first = fork();
    if (first == 0) _exit(writer("a")());
    int rc = writer("b")();
    int status = 0;
    // Waits before any assertion, because a failed ASSERT returns from the test and would leave
    // the child behind.
    waitpid(first, &status, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto all = d->dictionaryRepresentation();
    // 100 keys from each process and the seed make 201; a lost update would show as a smaller
    // number.
    EXPECT_EQ(all.size(), 2u * kWrites + 1);
    EXPECT_EQ(d->integerForKey("a99"), 99);
    EXPECT_EQ(d->integerForKey("b99"), 99);
}

TEST_F(UserDefaultsTest, ThreadsOfOneProcessShareASuiteSafely) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop goes on changing it while the thread runs. Each
        // thread opens its own instance of the suite.
        threads.emplace_back([t] {
            auto d = FKUserDefaults::initWithSuiteName("com.korvane.test");
            for (int i = 0; i < 25; ++i) {
                d->setInteger(i, "t" + std::to_string(t) + "-" + std::to_string(i));
                // Reading the whole suite between writes lets reads in one thread meet writes in
                // another.
                d->dictionaryRepresentation();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Four threads with 25 keys each, from t0-0 to t3-24, and no name used twice.
    EXPECT_EQ(suite()->dictionaryRepresentation().size(), 100u);
}

TEST_F(UserDefaultsTest, UnparseableFileIsKeptUntilAWriteReplacesIt) {
    const FKData garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};
    ASSERT_TRUE(FKWriteFileAtomically(file(), garbage));
    auto d = suite();
    EXPECT_FALSE(d->objectForKey("k"));
    EXPECT_TRUE(d->dictionaryRepresentation().empty());
    ASSERT_TRUE(d->lastError());
    EXPECT_EQ(d->lastError()->code(), FKPropertyListReadCorruptError);
    // Reads, synchronising and removing an absent key leave the file as it is.
    d->synchronize();
    // Removing a key that is not there changes nothing, so it must not write. A write would
    // replace the unparseable file with an empty suite.
    d->removeObjectForKey("k");
    EXPECT_EQ(FKReadFile(file()), garbage);
    // A deliberate write replaces it.
    EXPECT_TRUE(d->setObject(FKValue(5), "k"));
    // Nothing of the old content is carried over; the new file holds just the key that was set.
    EXPECT_EQ(FKPropertyListReadFile(file()), FKValue(FKDictionary{{"k", 5}}));
}

TEST_F(UserDefaultsTest, UnreadableFileIsNeverReplaced) {
    // A directory where the file should be cannot be read.
    ASSERT_TRUE(FKFileManager::defaultManager()->createDirectoryAtPath(file() + "/inside", true));
    auto d = suite();
    EXPECT_FALSE(d->objectForKey("k"));
    EXPECT_FALSE(d->synchronize());
    // What is stored there could not be read, so a write that went ahead might destroy it. This
    // differs from a file that was read but does not parse, which a write may replace.
    EXPECT_FALSE(d->setObject(FKValue(1), "k"));
    ASSERT_TRUE(d->lastError());
    EXPECT_TRUE(FKFileManager::defaultManager()->fileExistsAtPath(file() + "/inside"));
}

TEST_F(UserDefaultsTest, ExternalXMLFileIsRead) {
    std::string xml =
        "<plist version=\"1.0\"><dict><key>RemoteClickpadMode</key><integer>1</integer>"
        "<key>ContinuousRecording</key><string>text</string></dict></plist>";
    // Written directly and as XML, so the suite has to accept a format and a writer other than its
    // own.
    ASSERT_TRUE(FKWriteFileAtomically(file("com.korvane.Perivox"), xml.data(), xml.size()));
    auto d = suite("com.korvane.Perivox");
    EXPECT_EQ(d->integerForKey("RemoteClickpadMode"), 1);
    EXPECT_TRUE(d->objectForKey("ContinuousRecording").isString());
    // A file whose top level is not a dictionary reads as empty.
    std::string arr = "<plist><array/></plist>";
    ASSERT_TRUE(FKWriteFileAtomically(file("com.korvane.arr"), arr.data(), arr.size()));
    EXPECT_TRUE(suite("com.korvane.arr")->dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, RemovingADomain) {
    auto d = suite("com.korvane.provisad.developer");
    d->setInteger(2, "developerProfileCount");
    d->setBool(true, "developerProfileLoaded");
    auto own = suite();
    own->setInteger(7, "version");
    // One suite can remove another's domain. The instance d was opened before that and must still
    // notice it.
    EXPECT_TRUE(own->removePersistentDomainForName("com.korvane.provisad.developer"));
    EXPECT_TRUE(d->dictionaryRepresentation().empty());
    EXPECT_FALSE(
        FKFileManager::defaultManager()->fileExistsAtPath(file("com.korvane.provisad.developer")));
    EXPECT_EQ(own->integerForKey("version"), 7);
    // A removed domain reads as nothing, not as an empty dictionary.
    EXPECT_FALSE(own->persistentDomainForName("com.korvane.provisad.developer"));
    EXPECT_EQ(own->persistentDomainForName("com.korvane.test")->size(), 1u);
    // Removing an absent domain succeeds; writing afterwards starts afresh.
    EXPECT_TRUE(d->removePersistentDomainForName("com.korvane.provisad.developer"));
    d->setInteger(1, "developerProfileCount");
    EXPECT_EQ(d->dictionaryRepresentation().size(), 1u);
}

TEST_F(UserDefaultsTest, EveryVersionOfTheFileIsNewerThanTheLast) {
    // Readers in other processes tell versions apart by the file's identity; quick writes of
    // the same size must still differ in modification time, also across a removal.
    auto d = suite();
    // A pair compares its first member first, so seconds count before nanoseconds.
    auto mtime = [&] {
        struct stat st {};
        EXPECT_EQ(stat(file().c_str(), &st), 0);
        return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    d->setInteger(1, "k");
    auto previous = mtime();
    // These writes can follow each other faster than the file system's clock advances, so taking
    // its time as it comes may give two versions the same stamp.
    for (int i = 2; i < 9; ++i) {
        d->setInteger(i, "k");
        auto now = mtime();
        EXPECT_GT(now, previous);
        previous = now;
    }
    // Removal deletes the file, while `previous` keeps its last time. The file created next must
    // still be newer, or a reader that knew the old one could take it for the same version.
    d->removePersistentDomainForName("com.korvane.test");
    d->setInteger(1, "k");
    EXPECT_GT(mtime(), previous);
}

TEST_F(UserDefaultsTest, FileReplacedBehindItsBackIsReloaded) {
    auto d = suite();
    d->setInteger(1, "a");
    // Another writer (not through the suite) replaces the file with one of the same size.
    auto data = FKPropertyListSerialization::dataWithPropertyList(FKValue(FKDictionary{{"a", 2}}),
                                                                  FKPropertyListFormat::Binary);
    // Goes past the suite, so nothing tells the instance about the change; it has to find out from
    // the file on its next read.
    ASSERT_TRUE(FKWriteFileAtomically(file(), *data));
    EXPECT_EQ(d->integerForKey("a"), 2);
    // A file that has disappeared must empty the view as well, not leave the last known values in
    // place.
    unlink(file().c_str());
    EXPECT_FALSE(d->objectForKey("a"));
}
