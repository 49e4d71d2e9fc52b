// purgard's work in-process on a temporary device root with simulated volumes.
#include <gtest/gtest.h>

#include <set>

#include "PurgardTestSupport.h"
#include "PurgeHelper.h"
#include "reclaimo/ReclaimoFiles.h"
#include "reclaimo/ReclaimoTesting.h"
#include "system/LogTesting.h"

namespace {

// Calls the purging functions directly in the test process and checks their answers, the files
// left behind, the captured log and the purges recorded by the simulated volume. A typical test
// writes a volume, makes one call and reads the volume back to see how many sends were made and
// with which type, flags and size. SetUp writes the log configuration before reloading it, as the
// log checks depend on it. Log configuration and reclaimo test settings outlive a single fixture,
// so TearDown resets them before the next test.
class Purgard : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("etc/log.conf", "private_data = 1\n");
        LogTestingReloadConfiguration();
    }
    void TearDown() override {
        ReclaimoTestingReset();
        LogTestingReloadConfiguration();
    }
    // Replaces the volume's whole state, recorded purges included, so purgeCount starts again from
    // 0. A failed assertion leaves only this helper; the calling test goes on.
    void writeVolume(const FKDictionary& volume) {
        ASSERT_TRUE(KVFSTestingWriteVolumes({{"/private/var", FKValue(volume)}}));
    }
    FKTemporaryDeviceRoot root_{"purgard"};
};

}  // namespace

TEST_F(Purgard, UrgencyPicksTheOrphanDirectories) {
    struct Case {
        int urgency;
        size_t emptied;
    };
    // The counts add up by minimum urgency: six directories at 1, one more at 2 and five more at
    // 4. None has the minimum 3, so urgency 3 empties the same seven as 2. An urgency of -3
    // reaches no directory and 9 reaches all twelve.
    for (const Case& c :
         {Case{0, 0}, Case{1, 6}, Case{2, 7}, Case{3, 7}, Case{4, 12}, Case{-3, 0}, Case{9, 12}}) {
        SCOPED_TRACE(c.urgency);
        // Filled again in each round, because files removed by the round before would otherwise
        // count as emptied by this one.
        fillOrphans();
        purge_orphans(c.urgency);
        EXPECT_EQ(emptiedOrphans(), orphansUpTo(c.urgency));
        EXPECT_EQ(emptiedOrphans().size(), c.emptied);
    }
    // This is the one directory by which urgency 2 differs from 1.
    EXPECT_TRUE(orphansUpTo(2).count("/private/var/dxmcores"));
    EXPECT_FALSE(orphansUpTo(1).count("/private/var/dxmcores"));
}

TEST_F(Purgard, TheClearerFlagKeepsTheFirstLevelDirectories) {
    // Each directory gets one file of its own and one in "sub", so the two levels can be checked
    // apart. A table value of 12 is 8 + 4: bit 3 set, minimum urgency 4.
    fillOrphans();
    purge_orphans(4);
    // Value 12 (flag set): the sub-directory stays, emptied; value 1 (flag clear): it goes.
    EXPECT_TRUE(exists("/private/var/log/sub"));
    EXPECT_FALSE(exists("/private/var/log/sub/file"));
    EXPECT_FALSE(exists("/private/var/.ReclaimoDiscardedCaches/sub"));
    // Even with the flag clear the orphan directory itself stays; only what it holds is removed.
    EXPECT_TRUE(exists("/private/var/.ReclaimoDiscardedCaches"));
}

TEST_F(Purgard, ClearingNeverFollowsALink) {
    FKTemporaryDeviceRoot outside{"purgard-outside"};
    std::string target = outside.path() + "/precious";
    fs::create_directories(target);
    std::ofstream(target + "/keep") << "k";
    ::setenv("NERITH_ROOT", root_.path().c_str(), 1);  // the second root took over the variable

    makeFile("/private/var/log/old.log");
    fs::create_directory_symlink(target, FKDevicePath("/private/var/log/link"));
    fs::create_symlink(target + "/keep", FKDevicePath("/private/var/log/filelink"));
    // With the flag clear, first-level entries go as well, so both links have to be deleted as
    // links while their targets stay.
    nuke_dir("/private/var/log", 0);
    // The helper looks at the link's own status, so a link left behind is found even if its target
    // is gone.
    EXPECT_FALSE(exists("/private/var/log/link"));
    EXPECT_FALSE(exists("/private/var/log/filelink"));
    EXPECT_FALSE(exists("/private/var/log/old.log"));
    EXPECT_TRUE(fs::exists(target + "/keep"));

    // The directory itself given as a link is not walked at all.
    fs::remove_all(FKDevicePath("/private/var/logs"));
    fs::create_directories(FKDevicePath("/private/var"));
    fs::create_directory_symlink(target, FKDevicePath("/private/var/logs"));
    nuke_dir("/private/var/logs", 1);
    EXPECT_TRUE(fs::exists(target + "/keep"));

    // The surviving file proves only that nothing was deleted. Counting visits shows that the
    // link's target is not even listed.
    int visited = 0;
    traverse_directory("/private/var/logs", [&](const std::string&, ReclaimoDirectoryEntry&) {
        ++visited;
        return true;
    });
    EXPECT_EQ(visited, 0);
}

TEST_F(Purgard, PeriodicClearsFaultcatchFilesOnCustomerBuildsOnly) {
    for (bool internal : {true, false}) {
        SCOPED_TRACE(internal);
        // The variant changes between two calls in one process, so the test also fails if the
        // first answer is kept for the second round.
        root_.write("etc/os_variant.conf",
                    internal ? "has_internal_diagnostics = 1\n" : "has_internal_diagnostics = 0\n");
        makeFile("/var/mobile/Library/Faultcatch/a.ips");
        makeFile("/var/mobile/Library/Faultcatch/deep/b.ips");
        makeFile("/var/mobile/Library/Logs/Faultcatch/c.ips");
        makeFile("/private/var/dxmcores/core");
        // The urgency passed is 0, yet a directory with minimum 2 is emptied: periodic does not
        // take its urgency from the argument.
        EXPECT_FALSE(periodic(0, {}).has_value());
        EXPECT_FALSE(exists("/private/var/dxmcores/core"));  // urgency 3
        EXPECT_EQ(exists("/var/mobile/Library/Faultcatch/a.ips"), internal);
        EXPECT_EQ(exists("/var/mobile/Library/Faultcatch/deep/b.ips"), internal);
        EXPECT_EQ(exists("/var/mobile/Library/Logs/Faultcatch/c.ips"), internal);
        EXPECT_TRUE(exists("/var/mobile/Library/Faultcatch/deep"));  // directories stay
    }
}

TEST_F(Purgard, PurgeableAnswersFromTheStatistics) {
    // The figures belong to types 0 to 3 in order; the remaining ones up to thirteen are filled
    // with 0.
    writeVolume(rootVolume(1000, {500, 70, 0, 9}));
    LogCapture log;
    auto answer = fsPurgeable({{RECLAIMO_VOLUME, FKValue("/private/var")}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 2u);
    // The amount is type 0 alone, not the sum of 579 over the types.
    EXPECT_EQ(amountOf(*answer), 500u);
    FKValue items = FKValue(*answer).objectForKey(RECLAIMO_ITEMIZED_PURGEABLE);
    EXPECT_EQ(items.objectForKey("com.korvane.reclaimo.kvfs.purgeable").unsignedIntegerValue(),
              500u);
    EXPECT_EQ(items.objectForKey("com.korvane.mediastreaming.purgeable").unsignedIntegerValue(),
              70u);
    // Types are listed by name and not by size: only three have bytes here, so at least two
    // entries are 0.
    EXPECT_EQ(items.count(), 5u);  // the five named types
    EXPECT_TRUE(
        log.containsFragment("fsPurgeable type: com.korvane.mediastreaming.purgeable, "
                             "count: 70 bytes for 2 files"));

    // Without a name for type 0 the answer has no amount, and the callback answers 0.
    ReclaimoTestingSetPurgeableTypes({{1, "media"}});
    answer = fsPurgeable({{RECLAIMO_VOLUME, FKValue("/private/var")}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(FKValue(*answer).objectForKey(RECLAIMO_AMOUNT));
    auto cb = purgeableCallback(0, {{RECLAIMO_VOLUME, FKValue("/private/var")}});
    ASSERT_TRUE(cb);
    EXPECT_EQ(FKValue(*cb).objectForKey(RECLAIMO_AMOUNT), bytesValue(0));
}

TEST_F(Purgard, PurgeableRefusesWhatNamesNoVolume) {
    FKDictionary faulty = rootVolume(1000, {5});
    // 5 is EIO, which gives the error text expected in the log.
    faulty["StatsError"] = FKValue(5);
    writeVolume(faulty);
    LogCapture log;
    EXPECT_FALSE(fsPurgeable({{RECLAIMO_VOLUME, FKValue("/private/var")}}));
    EXPECT_TRUE(log.containsFragment("KVFSIOC_GET_PURGEABLE_STATS: Input/output error"));
    for (const FKValue& v : {FKValue(), FKValue(7), FKValue("/private/var/mobile"),
                             FKValue("/private/var/../etc"), FKValue("")}) {
        SCOPED_TRACE(v.description());
        FKDictionary request;
        // The empty value leaves the key out, so the first round sends a request with no volume at
        // all.
        if (v) request[RECLAIMO_VOLUME] = v;
        EXPECT_FALSE(fsPurgeable(request));
        // Where fsPurgeable gives nothing, the callback still answers a dictionary, with the
        // amount set to 0.
        auto cb = purgeableCallback(1, request);
        ASSERT_TRUE(cb);
        EXPECT_EQ(FKValue(*cb).objectForKey(RECLAIMO_AMOUNT), bytesValue(0));
    }
    EXPECT_TRUE(log.contains("No volume specified, returning NULL dictionary"));
}

TEST_F(Purgard, RetryRule) {
    struct Case {
        uint64_t before, after, requested, reported;
        int attempt;
        bool retry;
    };
    // Freed is after minus before. A retry needs freed below the request, freed below 0.3 times
    // the reported figure, and an attempt below 5. In the sixth row 50 - 100 would wrap around to
    // a huge unsigned gain and prevent the retry, so a fall counts as 0. In the last row 0 is not
    // below 0.3 x 0, so nothing is sent again.
    for (const Case& c : {
             Case{0, 100000, 500000, 1000000, 1, true},  // 100,000 < 300,000
             Case{0, 100000, 500000, 1000000, 4, true},
             Case{0, 100000, 500000, 1000000, 5, false},  // after the fifth send
             Case{0, 500000, 500000, 1000000, 1, false},  // freed what was asked
             Case{0, 300000, 500000, 1000000, 1, false},  // 0.3 x reported is not above freed
             Case{100, 50, 500000, 1000000, 1, true},     // free space fell: freed 0
             Case{0, 0, 500000, 0, 1, false},
         }) {
        SCOPED_TRACE(testing::Message() << c.after << " " << c.attempt);
        EXPECT_EQ(shouldRetryPurge(c.before, c.after, c.requested, c.reported, c.attempt), c.retry);
    }
}

TEST_F(Purgard, WholeVolumePurgeRetriesAndAnswersTheMeasuredGain) {
    FKDictionary volume = rootVolume(1000, {10000000});
    volume["PurgeReported"] = bytesValue(1000000);
    volume["PurgeFreed"] = bytesValue(50000);  // 250,000 over five sends stays below 300,000
    writeVolume(volume);
    auto answer = fsPurge(
        {{RECLAIMO_VOLUME, FKValue("/private/var")}, {RECLAIMO_AMOUNT, bytesValue(500000)}}, 2);
    ASSERT_TRUE(answer);
    // After five sends 5 x 50,000 = 250,000 is still below both the request and 300,000, so the
    // attempt limit alone ends the loop.
    EXPECT_EQ(purgeCount(), 5u);
    EXPECT_EQ(amountOf(*answer), 250000u);  // measured over five sends, not 1,000,000
    FKValue first =
        FKValue(KVFSTestingVolume("/private/var")).objectForKey("Purges").objectAtIndex(0);
    // Urgency 2 gives 0x10 << 2 = 0x40, sent with 0x10 added.
    EXPECT_EQ(first.objectForKey("Flags").unsignedIntegerValue(), 0x50u);
    EXPECT_EQ(first.objectForKey("Requested").unsignedIntegerValue(), 500000u);
    EXPECT_EQ(FKValue(*answer).objectForKey(RECLAIMO_VOLUME), FKValue("/private/var"));

    // One send that the measurement does not confirm still answers the reported figure.
    volume["PurgeReported"] = bytesValue(400);
    volume["PurgeFreed"] = bytesValue(300);
    writeVolume(volume);
    answer = fsPurge(
        {{RECLAIMO_VOLUME, FKValue("/private/var")}, {RECLAIMO_AMOUNT, bytesValue(400)}}, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(purgeCount(), 1u);
    EXPECT_EQ(amountOf(*answer), 400u);
}

TEST_F(Purgard, PurgeFlagsFollowTheUrgencyAndStayInTheTable) {
    struct Case {
        int urgency;
        uint32_t sent;
    };
    // The flags sent are 0x10 << urgency combined with 0x10, so urgency 3 gives 0x80 + 0x10 =
    // 0x90. Values outside 0 to 4 must be clamped before the shift, as C++ leaves a shift by a
    // negative or too large count undefined. The two extremes of the integer range check this.
    for (const Case& c :
         {Case{0, 0x10}, Case{1, 0x30}, Case{2, 0x50}, Case{3, 0x90}, Case{4, 0x110},
          Case{-1, 0x10}, Case{40, 0x110}, Case{INT32_MIN, 0x10}, Case{INT32_MAX, 0x110}}) {
        SCOPED_TRACE(c.urgency);
        // A fresh volume for each round makes the purge at index 0 the one just sent.
        writeVolume(rootVolume(1000, {100}));
        ASSERT_TRUE(
            fsPurge({{RECLAIMO_VOLUME, FKValue("/private/var")}, {RECLAIMO_AMOUNT, bytesValue(10)}},
                    c.urgency));
        FKValue sent =
            FKValue(KVFSTestingVolume("/private/var")).objectForKey("Purges").objectAtIndex(0);
        EXPECT_EQ(sent.objectForKey("Flags").unsignedIntegerValue(), c.sent);
    }
}

TEST_F(Purgard, PerServicePurgeGoesOnUntilTheRequestIsMet) {
    // Type 1 holds half of the request, type 2 the rest; "none" has no type.
    writeVolume(rootVolume(1000, {0, 500, 5000}));
    auto answer =
        fsPurge({{RECLAIMO_VOLUME, FKValue("/private/var")},
                 {RECLAIMO_AMOUNT, bytesValue(1000)},
                 {RECLAIMO_SERVICES,
                  FKValue(FKArray{FKValue("com.korvane.mediastreaming.purgeable"), FKValue("none"),
                                  FKValue("com.korvane.podcasts.purgeable"),
                                  FKValue("com.korvane.photos.purgeable")})}},
                3);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(FKValue(*answer).objectForKey(RECLAIMO_ERROR));
    EXPECT_EQ(amountOf(*answer), 1000u);
    FKValue purges = FKValue(KVFSTestingVolume("/private/var")).objectForKey("Purges");
    ASSERT_EQ(purges.count(), 2u);  // the third service was not needed
    // Urgency 3 gives 0x90 as for a whole volume; a purge by type adds 0x02.
    EXPECT_EQ(purges.objectAtIndex(0).objectForKey("Flags").unsignedIntegerValue(), 0x92u);
    EXPECT_EQ(purges.objectAtIndex(0).objectForKey("Type").unsignedIntegerValue(), 1u);
    EXPECT_EQ(purges.objectAtIndex(1).objectForKey("Type").unsignedIntegerValue(), 2u);
    // Only the remainder is asked of the second type: 1000 - 500 = 500, although it holds 5000.
    EXPECT_EQ(purges.objectAtIndex(1).objectForKey("Requested").unsignedIntegerValue(), 500u);

    // No name with a type: failure with amount 0 and an error text.
    writeVolume(rootVolume(1000, {0, 500}));
    // Neither entry leads to a type: "none" has no mapping and 3 is not a string. That leaves
    // nothing to send, which is answered as a failure and not as a success with 0 bytes.
    answer = fsPurge({{RECLAIMO_VOLUME, FKValue("/private/var")},
                      {RECLAIMO_AMOUNT, bytesValue(1000)},
                      {RECLAIMO_SERVICES, FKValue(FKArray{FKValue("none"), FKValue(3)})}},
                     1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(FKValue(*answer).objectForKey(RECLAIMO_AMOUNT), bytesValue(0));
    FKValue errorValue = FKValue(*answer).objectForKey(RECLAIMO_ERROR);
    const std::string* error = errorValue.asString();
    ASSERT_TRUE(error);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's error text after the last colon is left open.
    EXPECT_EQ(
        error->rfind("KVFSIOC_PURGE_FILES failed: 0 at urgency 1 (0x30) on /private/var : ", 0), 0u)
        << *error;
    EXPECT_EQ(purgeCount(), 0u);
}

TEST_F(Purgard, FailedPurgesAnswerTheErrorAndZero) {
    FKDictionary volume = rootVolume(1000, {100, 100});
    // 28 is ENOSPC, matched below as "No space left on device".
    volume["PurgeError"] = FKValue(28);
    writeVolume(volume);
    // The first round has no services and purges the whole volume; the second goes by type. Both
    // must report failure alike.
    for (const FKValue& services :
         {FKValue(), FKValue(FKArray{FKValue("com.korvane.mediastreaming.purgeable")})}) {
        FKDictionary request{{RECLAIMO_VOLUME, FKValue("/private/var")},
                             {RECLAIMO_AMOUNT, bytesValue(50)}};
        if (services) request[RECLAIMO_SERVICES] = services;
        auto answer = purgeCallback(4, request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(FKValue(*answer).objectForKey(RECLAIMO_AMOUNT), bytesValue(0));
        FKValue errorValue = FKValue(*answer).objectForKey(RECLAIMO_ERROR);
        const std::string* error = errorValue.asString();
        ASSERT_TRUE(error);
        // The text stops at "0x1" because the flags differ between the rounds: 0x110 for the whole
        // volume, 0x112 by type.
        EXPECT_NE(error->find("at urgency 4 (0x1"), std::string::npos) << *error;
        EXPECT_NE(error->find(": No space left on device"), std::string::npos) << *error;
    }
    // Incomplete requests: nothing from fsPurge, the request itself with 0 from the callback.
    LogCapture log;
    EXPECT_FALSE(fsPurge({{RECLAIMO_VOLUME, FKValue("/private/var")}}, 1));
    EXPECT_FALSE(fsPurge({{RECLAIMO_AMOUNT, bytesValue(5)}}, 1));
    // A negative amount is treated like a missing one and never reaches the unsigned byte count.
    EXPECT_FALSE(
        fsPurge({{RECLAIMO_VOLUME, FKValue("/private/var")}, {RECLAIMO_AMOUNT, FKValue(-5)}}, 1));
    // The callback keeps the keys of the request it could not serve and adds the amount 0.
    auto answer = purgeCallback(1, {{"other", FKValue("kept")}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(FKValue(*answer).objectForKey("other"), FKValue("kept"));
    EXPECT_EQ(FKValue(*answer).objectForKey(RECLAIMO_AMOUNT), bytesValue(0));
    EXPECT_TRUE(log.containsFragment("Parameter error, incomplete info dict:"));
    EXPECT_TRUE(
        log.contains("Unable to get QSASubmissionClient FKClassFromString:QSASubmissionClient"));
}
