/*
 * Checks how settings are stored in two suites, the manager's own and a developer one, where a
 * profile count above zero makes the developer suite the active one. Plain values pass through
 * setObject and objectForDefault; archived ones pass through the WithCustomClass pair, which
 * decodes only allowed classes. Tests read the suites directly to see where a write landed, and
 * capture the log to see why a call was refused. The suites outlive a single manager, so the
 * fixture empties both before its tests. The last two tests stand apart from the fixture and cover
 * the stored key names and the separate settings suite.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDSettingsDefaults.h"
#include "TestDeviceRoot.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKPropertyListSerialization.h"
#include "provisa/MediaService.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/LogTesting.h"

namespace {

class PVDDefaultsManagerTest : public ::testing::Test {
  protected:
    // The manager is shared, so values from an earlier test would still be there. Clearing the
    // developer suite also drops the profile count, which leaves the own suite active at the
    // start.
    void SetUp() override {
        manager_ = PVDDefaultsManager::sharedManager();
        manager_->clearDeveloperDefaults();
        manager_->PVDDefaults()->removePersistentDomainForName(kProvisaUserDefaultsDomain);
    }

    // The IDs are random, so two records differ even when made for the same zone. The zone is the
    // readable tag the tests compare: "a" gives the record name "record-a".
    static std::shared_ptr<PVDDefaultsInfo> MakeInfo(const std::string& zone) {
        auto info = PVDDefaultsInfo::initWithService(std::make_shared<MediaService>(FKUUID::UUID()),
                                                     FKUUID::UUID(), FKUUID::UUID());
        info->setRecordName("record-" + zone);
        info->setRecordType("ServiceAccount");
        info->setRecordZoneName(zone);
        return info;
    }

    std::shared_ptr<PVDDefaultsManager> manager_;
};

// An object of a class that is registered for archiving but not allowed in the suites.
class UnlistedObject final : public FKObject {
  public:
    // This must be the same text that the tests pass to FKRegisterSecureCodingClass, since that
    // name ties the archive to the class.
    std::string className() const override { return "PVDTestUnlistedObject"; }
    // The value is written but not read back by initWithCoder, because the tests only ask whether
    // the class is accepted.
    void encodeWithCoder(FKCoder& coder) const { coder.encodeInt64(7, "seven"); }
    static std::shared_ptr<UnlistedObject> initWithCoder(FKDecoder&) {
        return std::make_shared<UnlistedObject>();
    }
};

// An object of a class that was never registered: it cannot be archived.
class UnregisteredObject final : public FKObject {
  public:
    std::string className() const override { return "PVDTestUnregisteredObject"; }
};

TEST_F(PVDDefaultsManagerTest, DeveloperSuiteHidesOwnSuiteWhileProfilesAreInstalled) {
    EXPECT_FALSE(manager_->isDeveloperProfileLoaded());
    ASSERT_TRUE(manager_->setObject(FKValue("own"), "greeting"));
    EXPECT_EQ(manager_->PVDDefaults()->objectForKey("greeting"), FKValue("own"));

    // A count above zero switches suites at once, before isDeveloperProfileLoaded() is called. The
    // next read finds nothing: a key missing from the developer suite does not fall back to the
    // own suite's "own".
    manager_->setDeveloperProfilesCount(2);
    EXPECT_EQ(manager_->developerProfilesCount(), 2u);
    EXPECT_TRUE(manager_->objectForDefault("greeting").isNone());
    EXPECT_TRUE(manager_->isDeveloperProfileLoaded());
    // True because the check just above recorded its result; the next test shows the flag lagging
    // behind the count.
    EXPECT_TRUE(manager_->profilesEverInstalled());

    // The write goes to the active suite alone, so the own suite keeps its value under the same
    // key.
    ASSERT_TRUE(manager_->setObject(FKValue("developer"), "greeting"));
    EXPECT_EQ(manager_->objectForDefault("greeting"), FKValue("developer"));
    EXPECT_EQ(manager_->PVDDefaults()->objectForKey("greeting"), FKValue("own"));
    EXPECT_EQ(manager_->dictionaryRepresentation().count("greeting"), 1u);

    // The count and the flag always live in the developer suite.
    EXPECT_EQ(manager_->PVDDeveloperDefaults()->integerForKey(kDeveloperProfiles), 2);
    EXPECT_TRUE(manager_->PVDDeveloperDefaults()->boolForKey(kDeveloperProfileLoadedDefaultsKey));
    // Stored in the own suite, the count could not be found once the developer suite had become
    // active.
    EXPECT_TRUE(manager_->PVDDefaults()->objectForKey(kDeveloperProfiles).isNone());

    // Clearing removes the count along with the values, so the own suite becomes active again and
    // its "own" reappears unchanged.
    manager_->clearDeveloperDefaults();
    EXPECT_FALSE(manager_->isDeveloperProfileLoaded());
    EXPECT_FALSE(manager_->profilesEverInstalled());
    EXPECT_EQ(manager_->objectForDefault("greeting"), FKValue("own"));
    EXPECT_TRUE(manager_->PVDDeveloperDefaults()->objectForKey("greeting").isNone());
}

TEST_F(PVDDefaultsManagerTest, ProfilesEverInstalledRecordsTheLastCheck) {
    manager_->setDeveloperProfilesCount(1);
    // Not checked yet: the record still says the own suite was active.
    EXPECT_FALSE(manager_->profilesEverInstalled());
    // Asking is what updates the record: this call works out the answer from the count and stores
    // it for profilesEverInstalled().
    EXPECT_TRUE(manager_->isDeveloperProfileLoaded());
    EXPECT_TRUE(manager_->profilesEverInstalled());

    // The same lag in the other direction: with the count at 0 the record stays true until the
    // next check writes false.
    manager_->setDeveloperProfilesCount(0);
    EXPECT_TRUE(manager_->profilesEverInstalled());
    EXPECT_FALSE(manager_->isDeveloperProfileLoaded());
    EXPECT_FALSE(manager_->profilesEverInstalled());
}

TEST_F(PVDDefaultsManagerTest, StoringNothingRemovesThePlainValue) {
    ASSERT_TRUE(manager_->setObject(FKValue(int64_t{5}), "count"));
    // An empty FKValue acts as a removal for plain values and still returns true. The archiving
    // setter treats the same input as a failure.
    ASSERT_TRUE(manager_->setObject(FKValue(), "count"));
    EXPECT_TRUE(manager_->objectForDefault("count").isNone());
}

TEST_F(PVDDefaultsManagerTest, MissingKeysAreRefusedAndLogged) {
    LogCapture capture;
    EXPECT_FALSE(manager_->setObject(FKValue("v"), ""));
    EXPECT_TRUE(manager_->objectForDefault("").isNone());
    EXPECT_TRUE(manager_->objectForDefaultWithCustomClass("").isNone());
    EXPECT_FALSE(manager_->setObjectWithCustomClass(FKValue("v"), ""));
    EXPECT_FALSE(manager_->removeObjectForDefault(""));
    EXPECT_FALSE(manager_->clearObjectForDefault(""));
    // The refused writes left no entry behind, not even one under an empty key.
    EXPECT_TRUE(manager_->dictionaryRepresentation().empty());

    auto messages = capture.messages();
    // Counts whole messages that match exactly, not fragments.
    auto countOf = [&](const std::string& text) {
        return std::count(messages.begin(), messages.end(), text);
    };
    // Six refused calls give three pairs: the two setters share the first text, the two reads the
    // second, and remove and clear the third.
    EXPECT_EQ(countOf("Key/value for defaults cannot be nil"), 2);
    EXPECT_EQ(countOf("Cannot retrieve value of nil key"), 2);
    EXPECT_EQ(countOf("Cannot Delete object with Nil key"), 2);
    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.subsystem, "com.korvane.provisad");
        EXPECT_EQ(record.category, "log");
        EXPECT_EQ(record.type, OS_LOG_TYPE_ERROR);
    }
}

TEST_F(PVDDefaultsManagerTest, ArchivedValuesReadBackWithTheAllowedClasses) {
    FKArray cache = {FKValue(MakeInfo("zone-a")), FKValue(MakeInfo("zone-b"))};
    // Covers the allowed plain types, an explicit null, and records two arrays deep, so the class
    // check has to pass at depth as well as at the top.
    FKDictionary mixed = {
        {"text", FKValue("t")},    {"number", FKValue(int64_t{3})},
        {"flag", FKValue(true)},   {"data", FKValue(FKData{1, 2, 3})},
        {"null", FKValue::null()}, {"nested", FKValue(FKArray{FKValue(cache)})},
    };
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue(cache), kPrivateDatabaseKeyData));
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue(mixed), kUserIDToRecordZoneIDMap));

    // Stored as archives, not as plain values.
    EXPECT_TRUE(manager_->objectForDefault(kPrivateDatabaseKeyData).isData());

    FKValue readCache = manager_->objectForDefaultWithCustomClass(kPrivateDatabaseKeyData);
    ASSERT_TRUE(readCache.isArray());
    ASSERT_EQ(readCache.count(), 2u);
    auto first = readCache.objectAtIndex(0).asObject<PVDDefaultsInfo>();
    ASSERT_TRUE(first);
    // Decoding builds new objects, so the record is compared by content and not by pointer.
    EXPECT_TRUE(first->isEqual(*cache[0].asObject<PVDDefaultsInfo>()));
    EXPECT_EQ(first->recordZoneName(), "zone-a");
    EXPECT_EQ(manager_->objectForDefaultWithCustomClass(kUserIDToRecordZoneIDMap), FKValue(mixed));
    // The read from the named suite decodes too: raw data would not count as two elements.
    EXPECT_EQ(manager_->objectForKeyInDefaultDomain(kPrivateDatabaseKeyData).count(), 2u);
}

TEST_F(PVDDefaultsManagerTest, ArchivesOutsideTheAllowedClassesReadBackAsNothing) {
    // Registration lets the object be archived, so the write succeeds and the refusal can only
    // come from the read.
    FKRegisterSecureCodingClass<UnlistedObject>("PVDTestUnlistedObject");
    struct Case {
        const char* name;
        FKValue value;
    };
    // A single disallowed element makes the whole value unreadable: the array in the second case
    // loses its "ok" string along with the UUID.
    const Case cases[] = {
        {"date", FKValue(FKDate(1000.0))},
        {"uuid in array", FKValue(FKArray{FKValue("ok"), FKValue(FKUUID::UUID())})},
        {"unlisted class", FKValue(std::make_shared<UnlistedObject>())},
        {"unlisted class in dictionary",
         FKValue(FKDictionary{{"inner", FKValue(std::make_shared<UnlistedObject>())}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(manager_->setObjectWithCustomClass(c.value, "archive"));
        // Capturing starts after the write, so the message found can only come from the read.
        LogCapture capture;
        EXPECT_TRUE(manager_->objectForDefaultWithCustomClass("archive").isNone());
        EXPECT_TRUE(capture.containsFragment("Error unarchiving object for key "));
    }
}

// The record caches are read and rewritten often: the manager keeps the last archive decoded,
// and every write that changes the stored bytes, by this manager or any other writer, is seen.
TEST_F(PVDDefaultsManagerTest, KeptArchivesFollowEveryWriter) {
    // Returns the decoded records in order. A value that can't be decoded gives an empty list, and
    // an element that is not a record gives a null pointer.
    auto read = [&] {
        FKValue v = manager_->objectForDefaultWithCustomClass(kPrivateDatabaseKeyData);
        std::vector<std::shared_ptr<const PVDDefaultsInfo>> out;
        // The conditional yields a copy of the array, and the range-for keeps that copy alive for
        // the whole loop.
        for (const auto& e : v.asArray() ? *v.asArray() : FKArray{})
            out.push_back(e.asObject<PVDDefaultsInfo>());
        return out;
    };
    // Reduces records to their zone names so that failures are easy to read; a null entry shows as
    // "?".
    auto zones = [](const std::vector<std::shared_ptr<const PVDDefaultsInfo>>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e ? e->recordZoneName() : "?");
        return out;
    };
    // Gives the bytes a full archive of the array would have, to compare with what the manager
    // stored. It dereferences the result unchecked, so it suits only values that can be archived.
    auto archiveOf = [](const FKArray& array) {
        return *FKKeyedArchiver::archivedDataWithRootObject(FKValue(array), true);
    };
    ASSERT_TRUE(manager_->setObjectWithCustomClass(
        FKValue(FKArray{FKValue(MakeInfo("a")), FKValue(MakeInfo("b"))}), kPrivateDatabaseKeyData));
    auto first = read();
    ASSERT_EQ(zones(first), (std::vector<std::string>{"a", "b"}));
    // Compares pointers: a second decode would have built a new object.
    EXPECT_EQ(read()[0], first[0]) << "the same bytes answer the kept objects";

    // A rewrite keeping one entry: stored as the whole archive of the new array.
    FKArray next{FKValue(std::static_pointer_cast<const FKObject>(first[1])),
                 FKValue(MakeInfo("c"))};
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue(next), kPrivateDatabaseKeyData));
    // Mixing a kept record with a new one must give the same bytes as archiving the array from
    // scratch.
    EXPECT_EQ(*manager_->objectForDefault(kPrivateDatabaseKeyData).asData(), archiveOf(next));
    auto second = read();
    EXPECT_EQ(zones(second), (std::vector<std::string>{"b", "c"}));
    // The record for "b" moved from index 1 to index 0 and is still the same object, so kept
    // entries survive a rewrite around them.
    EXPECT_EQ(second[0], first[1]);

    // Another manager's write, then another process's replacement of the suite file.
    PVDDefaultsManager other;
    // This write goes through a second manager, so manager_ must notice the new bytes in the suite
    // and drop what it had kept.
    ASSERT_TRUE(other.setObjectWithCustomClass(FKValue(FKArray{FKValue(MakeInfo("d"))}),
                                               kPrivateDatabaseKeyData));
    EXPECT_EQ(zones(read()), (std::vector<std::string>{"d"}));
    // Starts from the suite's present contents and changes one key, so the replacement file keeps
    // the other settings.
    FKDictionary suite = manager_->PVDDefaults()->dictionaryRepresentation();
    suite[kPrivateDatabaseKeyData] = FKValue(archiveOf(FKArray{FKValue(MakeInfo("e"))}));
    auto bytes = FKPropertyListSerialization::dataWithPropertyList(FKValue(suite),
                                                                   FKPropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    std::string path = manager_->PVDDefaults()->filePath();
    // The new content goes to a sibling file first. The temporary stream is closed at the end of
    // this statement, so all bytes are written out before the rename.
    std::ofstream(path + ".other", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    // A rename on the same file system swaps the file in one step, so a reader finds either the
    // old suite or the new one. No manager call announces the change.
    ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
    EXPECT_EQ(zones(read()), (std::vector<std::string>{"e"}));

    // A rewrite holding an object the suites do not allow reads back as nothing, as ever.
    FKRegisterSecureCodingClass<UnlistedObject>("PVDTestUnlistedObject");
    // Takes a record the manager has already decoded, so the next write pairs a kept, allowed
    // entry with a disallowed one.
    auto kept = read();
    ASSERT_TRUE(manager_->setObjectWithCustomClass(
        FKValue(FKArray{FKValue(std::static_pointer_cast<const FKObject>(kept[0])),
                        FKValue(std::make_shared<UnlistedObject>())}),
        kPrivateDatabaseKeyData));
    LogCapture capture;
    // The kept record must not be returned by itself: the array is refused as a whole, just as in
    // a first decode.
    EXPECT_TRUE(read().empty());
    EXPECT_TRUE(capture.containsFragment("Error unarchiving object for key "));
}

TEST_F(PVDDefaultsManagerTest, PlainValuesReadBackAsNothingThroughTheDecodingReads) {
    // Stored as a string and not as archive data, so the decoding read has nothing it can decode.
    ASSERT_TRUE(manager_->setObject(FKValue("plain"), "plainKey"));
    LogCapture capture;
    EXPECT_TRUE(manager_->objectForDefaultWithCustomClass("plainKey").isNone());
    EXPECT_TRUE(capture.containsFragment("Error unarchiving object for key "));
    // Calls the decoding step directly, with data that is no archive and then with no value. Both
    // give an empty value.
    EXPECT_TRUE(manager_->_decodeObject(FKValue(FKData{0, 1, 2}), "garbage").isNone());
    EXPECT_TRUE(manager_->_decodeObject(FKValue(), "nothing").isNone());
}

TEST_F(PVDDefaultsManagerTest, FailedArchivesLeaveTheStoredValueAlone) {
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue("kept"), "archive"));
    // For archived values an empty FKValue is refused and the old archive stays, whereas setObject
    // would have removed the key.
    EXPECT_FALSE(manager_->setObjectWithCustomClass(FKValue(), "archive"));

    LogCapture capture;
    // The object sits inside an array, so the failure arises while the contents are being encoded.
    // The archive has to be complete before the stored value is replaced.
    EXPECT_FALSE(manager_->setObjectWithCustomClass(
        FKValue(FKArray{FKValue(std::make_shared<UnregisteredObject>())}), "archive"));
    EXPECT_TRUE(capture.containsFragment("Failed to create FKData object, "));
    EXPECT_EQ(manager_->objectForDefaultWithCustomClass("archive"), FKValue("kept"));
}

TEST_F(PVDDefaultsManagerTest, NamedDomainReadsIgnoreTheActiveSuite) {
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue("own"), "token"));
    manager_->setDeveloperProfilesCount(1);
    // The same key now holds "developer" in one suite and "own" in the other, so each read below
    // shows which suite it used.
    ASSERT_TRUE(manager_->setObjectWithCustomClass(FKValue("developer"), "token"));

    EXPECT_EQ(manager_->objectForKeyInDefaultDomain("token"), FKValue("own"));
    EXPECT_EQ(manager_->objectForKeyInDeveloperDomain("token"), FKValue("developer"));
    // Setting the count to 0 deactivates the developer suite but keeps its contents, unlike
    // clearDeveloperDefaults().
    manager_->setDeveloperProfilesCount(0);
    EXPECT_EQ(manager_->objectForKeyInDeveloperDomain("token"), FKValue("developer"));
    EXPECT_EQ(manager_->objectForDefaultWithCustomClass("token"), FKValue("own"));
}

TEST_F(PVDDefaultsManagerTest, ClearRemovesFromBothSuitesRemoveOnlyFromTheActiveOne) {
    ASSERT_TRUE(manager_->setObject(FKValue(1), "a"));
    ASSERT_TRUE(manager_->setObject(FKValue(1), "b"));
    manager_->setDeveloperProfilesCount(1);
    ASSERT_TRUE(manager_->setObject(FKValue(2), "a"));
    ASSERT_TRUE(manager_->setObject(FKValue(2), "b"));

    // With the developer suite active, removal takes away its 2 and leaves the own suite's 1,
    // which would show again once the profiles are gone.
    EXPECT_TRUE(manager_->removeObjectForDefault("a"));
    EXPECT_TRUE(manager_->PVDDeveloperDefaults()->objectForKey("a").isNone());
    EXPECT_EQ(manager_->PVDDefaults()->objectForKey("a"), FKValue(1));

    // Clearing ignores which suite is active, so no older value can reappear after a switch.
    EXPECT_TRUE(manager_->clearObjectForDefault("b"));
    EXPECT_TRUE(manager_->PVDDeveloperDefaults()->objectForKey("b").isNone());
    EXPECT_TRUE(manager_->PVDDefaults()->objectForKey("b").isNone());
}

TEST_F(PVDDefaultsManagerTest, ClearingLocalCloudDataKeepsCatalogueAndVersion) {
    const char* const cloudKeys[] = {
        kUserIDToRecordZoneIDMap,         kPrivateDatabaseKeyData, kPrivateDatabaseChangesKey,
        kPrivateDatabaseKeyRefreshTokens, kSharedDatabaseKeyData,  kSharedDatabaseChangesKey,
        kSharedDatabaseKeyRefreshTokens,
    };
    const char* const keptKeys[] = {kPublicDBDataDefaultsKey, kMigratorVersionDefaultsKey,
                                    kPublicDBLastRefreshTSDefaultsKey, klastDataRefresh};
    // A failed ASSERT inside a lambda returns from the lambda only. The failure is recorded, but
    // the test goes on.
    auto fill = [&] {
        for (const char* key : cloudKeys) ASSERT_TRUE(manager_->setObject(FKValue("x"), key));
        for (const char* key : keptKeys) ASSERT_TRUE(manager_->setObject(FKValue("x"), key));
    };
    fill();
    // The second fill lands in the developer suite, so both suites hold the full set before the
    // clear.
    manager_->setDeveloperProfilesCount(1);
    fill();
    manager_->setDeveloperProfilesCount(0);

    // The own suite is active here, yet the developer suite must lose its cloud keys too.
    manager_->clearPrivateAndSharedLocalData();
    for (const auto& suite : {manager_->PVDDefaults(), manager_->PVDDeveloperDefaults()}) {
        for (const char* key : cloudKeys) EXPECT_TRUE(suite->objectForKey(key).isNone()) << key;
        for (const char* key : keptKeys) EXPECT_FALSE(suite->objectForKey(key).isNone()) << key;
    }
}

TEST_F(PVDDefaultsManagerTest, SeparateManagersShareTheSuites) {
    ASSERT_TRUE(manager_->setObject(FKValue("shared"), "k"));
    PVDDefaultsManager other;
    EXPECT_EQ(other.objectForDefault("k"), FKValue("shared"));
    // The count set through one manager changes the active suite for the other, because it is read
    // from the shared suite and not from a member.
    other.setDeveloperProfilesCount(3);
    EXPECT_TRUE(manager_->isDeveloperProfileLoaded());
}

// These texts are the keys under which values are already stored, so changing one would leave
// existing settings unreachable. The constants' names are no guide: klastHomeRefreshed is
// "homesRefreshed", while kUserIDToRecordZoneIDMap keeps its leading k.
TEST(PVDDefaultsKeysTest, KeysHaveTheirStoredNames) {
    const std::pair<const char*, const char*> keys[] = {
        {kPrivateDatabaseKeyData, "privateDatabaseData"},
        {kSharedDatabaseKeyData, "sharedDatabaseData"},
        {kPrivateDatabaseChangesKey, "privateDatabaseChangesKey"},
        {kSharedDatabaseChangesKey, "sharedDatabaseChangesKey"},
        {kPrivateDatabaseKeyRefreshTokens, "privateDatabaseKeyRefreshTokens"},
        {kSharedDatabaseKeyRefreshTokens, "sharedDatabaseKeyRefreshTokens"},
        {kUserIDToRecordZoneIDMap, "kUserIDToRecordZoneIDMap"},
        {kPublicDBDataDefaultsKey, "publicDBData"},
        {kPublicDBChangeTokenMapDefaultsKey, "publicDBChangeTokenMap"},
        {kPublicDBLastRefreshTSDefaultsKey, "publicDBLastRefreshTS"},
        {klastDataRefresh, "lastDataRefresh"},
        {klastHomeRefreshed, "homesRefreshed"},
        {kCRShareErrorRetryCountIdentifier, "CRShareErrorRetryCount"},
        {kMigratorVersionDefaultsKey, "version"},
        {kDeveloperProfiles, "developerProfileCount"},
        {kDeveloperProfileLoadedDefaultsKey, "developerProfileLoaded"},
        {kAccessoryOwnerUserIDKey, "AccessoryOwnerHomeUserID"},
        {kAccessoryHomeIDKey, "AccessoryHomeIDKey"},
        {kAccessoryUsersInAccessoryHomeKey, "AccessoryUsersInAccessoryHome"},
        {kAccessoryPrimaryUserHomeUserIDKey, "AccessoryPrimaryUserHomeUserID"},
        {kAccessoryPrimaryUserTypeKey, "AccessoryPrimaryUserType"},
        {kHomeAllowMelvraAccountUserIDMap, "HomeAllowMelvraAccountUserIDMap"},
        {kHomeAllowExplicitContentUserIDMap, "HomeAllowExplicitContentUserIDMap"},
        {kHomeUpdateListeningHistoryUserIDMap, "HomeUpdateListeningHistoryUserIDMap"},
        {kCurrentAccessoryUserSettingIdentifierKey, "CurrentAccessoryIdentifierKey"},
        {kEndpointPrimaryUserHomeUserIDKey, "EndpointPrimaryUser"},
        {kRecordZoneIDToRecordLastFetchTSMap, "RecordZoneIDToRecordLastFetchTSMap"},
    };
    // Compares the characters; a plain equality check would compare the pointers.
    for (const auto& [constant, text] : keys) EXPECT_STREQ(constant, text);
}

TEST(PVDSettingsDefaultsTest, SettingsSuiteIsItsOwnSuite) {
    auto settings = PVDSettingsDefaults::settingsDefaults();
    ASSERT_TRUE(settings->userSettingsDefaults());
    // Separate calls must hand out the same defaults object.
    EXPECT_EQ(settings->userSettingsDefaults(),
              PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults());
    EXPECT_EQ(settings->userSettingsDefaults()->suiteName(), kProvisaSettingsDomain);

    // No fixture clears this suite, so a random value makes sure that a leftover from an earlier
    // run can't satisfy the check.
    const std::string owner = FKUUID::UUID().UUIDString();
    ASSERT_TRUE(
        settings->userSettingsDefaults()->setObject(FKValue(owner), kAccessoryOwnerUserIDKey));
    // Opening the suite again by name shows that the value went into that domain.
    EXPECT_EQ(FKUserDefaults::initWithSuiteName(kProvisaSettingsDomain)
                  ->stringForKey(kAccessoryOwnerUserIDKey),
              owner);
    auto manager = PVDDefaultsManager::sharedManager();
    // The same key is absent from both of the manager's suites, so the settings domain does not
    // leak into them.
    EXPECT_TRUE(manager->objectForDefault(kAccessoryOwnerUserIDKey).isNone());
    EXPECT_TRUE(manager->objectForKeyInDeveloperDomain(kAccessoryOwnerUserIDKey).isNone());
}

}  // namespace
