// provisad through the launcher on a device root signed in to a cloud account: the refresh run
// at start-up writes the owner's zone records and the stamps, the subscriptions are added, and
// signing out clears the local cloud data.
#include <gtest/gtest.h>

#include "../../front/tests/ProvisadProcessTestSupport.h"
#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "cirrak/CirrakTesting.h"
#include "fundra/FKDate.h"
#include "korvanepushservice/KPNTesting.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"

using namespace provisad_test;

namespace {

class ProvisadRefreshProcess : public ProvisadProcess {
  protected:
    void SetUp() override {
        ProvisadProcess::SetUp();
        root_.write("etc/cirrak.conf", "account = ada\ndevice = speaker\n");
        root_.write("etc/provisa/device.conf", "can_manage_multi_user = 1\n");
        ProvisaRegisterSecureCodingClasses();
        auto music = std::make_shared<PVPublicDBInfo>(kKorvaneMusicApplicationIdentifier,
                                                      kKorvaneMusicServiceIdentifier);
        music->setBundleIDS({kKorvaneMusicBundleIdentifier});
        ASSERT_TRUE(PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(
            FKValue(FKArray{FKValue(music)}), kPublicDBDataDefaultsKey));
        // The catalogue copy is fresh, so readers take it without a fetch.
        PVDDefaultsManager::sharedManager()->setObject(
            FKValue(FKDate::date().timeIntervalSinceReferenceDate()),
            kPublicDBLastRefreshTSDefaultsKey);
    }
    static FKValue own(const char* key) {
        return FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)->objectForKey(key);
    }
};

}  // namespace

TEST_F(ProvisadRefreshProcess, TheStartUpRunWritesTheOwnersRecordsAndTheStamps) {
    startAndSettle();
    EXPECT_TRUE(logged("reason: DomvarInitialized delay: 0.000000"));
    EXPECT_TRUE(logged("Successfully refreshed data after Domvar initialization"));
    // The owner's new zone gets the first-party record and a default pointing at it, and is
    // not shared.
    EXPECT_EQ(logCount("User missing Korvane Music record, creating a new one"), 1u);
    EXPECT_EQ(logCount("Successfully saved KorvaneMusic record"), 1u);
    EXPECT_EQ(logCount("Successfully updated default service"), 1u);
    EXPECT_EQ(logCount("Setting up share for participant"), 0u);
    EXPECT_TRUE(
        eventually([] { return own(klastHomeRefreshed) == FKValue(FKArray{FKValue(kHome)}); }));
    EXPECT_TRUE(own(klastDataRefresh).isNumber());
    // Both database subscriptions.
    EXPECT_TRUE(
        eventually([&] { return logCount("Successfully added database subscription") == 2; }));

    // The private database's sync brought the new records into the record cache.
    EXPECT_TRUE(eventually([] { return own(kPrivateDatabaseKeyData).isData(); }));

    // Signing out: the local cloud data goes and the account flag is false.
    root_.write("etc/cirrak.conf", "device = speaker\n");
    EXPECT_TRUE(logged("Received notification CRAccountChangedNotification"));
    EXPECT_TRUE(eventually([] { return own(kCRAccountSupportsDugrelKey) == FKValue(false); }));
    EXPECT_TRUE(eventually([] { return own(kPrivateDatabaseKeyData).isNone(); }));
}

TEST_F(ProvisadRefreshProcess, APushOfTheDatabaseSyncsItAndTheFrameworkTopicIsOnlyLogged) {
    // The daemon's subscriptions push on its signing identifier's topic.
    root_.write(
        "etc/relm/entitlements.json",
        "{\"" + selfExecutable() + "\": {\"entitlements\": {\"" + kProvisaClientEntitlement +
            "\": true}}, \"" + PROVISAD_PROGRAM +
            "\": {\"signing-identifier\": \"com.korvane.provisad\", \"entitlements\": {}}}");
    startAndSettle();
    ASSERT_TRUE(
        eventually([&] { return logCount("Successfully added database subscription") == 2; }));
    ASSERT_TRUE(logged("Did receive public token"));
    size_t syncs = logCount("A Cirrak database changed in DatabaseScope = Private");

    // Another device of the account changes the private database.
    auto record = CRRecord::initWithRecordType("Note", CRRecordID("note"));
    ASSERT_FALSE(
        CirrakTesting::saveRecord(PVDCirrakContainerID(), "ada", CRDatabaseScopePrivate, record));
    EXPECT_TRUE(eventually(
        [&] { return logCount("A Cirrak database changed in DatabaseScope = Private") > syncs; }));
    EXPECT_EQ(logCount("A Cirrak database changed in DatabaseScope = Shared"), 0u);

    // The set-up framework's own topic is only logged.
    ASSERT_TRUE(KPNTesting::deliver("speaker", "com.korvane.provisa", {{"k", FKValue("v")}}));
    EXPECT_TRUE(logged("Receive push notification with info"));
}

TEST_F(ProvisadRefreshProcess, AFatalPrivateRefreshErrorClearsTheStampAndSkipsTheSharedDatabase) {
    FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
        ->setObject(FKValue(12.0), klastDataRefresh);
    cirrak::FaultRule rule;
    rule.kind = "fetchDatabaseChanges";
    rule.scope = CRDatabaseScopePrivate;
    rule.code = CRErrorPermissionFailure;
    CirrakTesting::setJournalEnabled(true);
    CirrakTesting::addFaultRule(rule);
    startAndSettle();
    EXPECT_TRUE(logged("Failed to refresh after Domvar initialized"));
    EXPECT_TRUE(logged("Fatal error ..."));
    EXPECT_TRUE(own(klastDataRefresh).isNone());
    size_t shared = 0;
    for (const auto& call : CirrakTesting::journal())
        if (call.kind == "fetchDatabaseChanges" && call.scope == CRDatabaseScopeShared) ++shared;
    EXPECT_EQ(shared, 0u) << "the shared database is not refreshed";
    CirrakTesting::removeFaultRules();
    CirrakTesting::setJournalEnabled(false);
}
