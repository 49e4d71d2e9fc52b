// provisad through the launcher on a device root signed in to a cloud account: the refresh run
// at start-up writes the owner's zone records and the stamps, the subscriptions are added, and
// signing out clears the local cloud data; with faults injected in the cloud, zones of gone
// homes are deleted by a phone only, a member's zone that lost its key is rebuilt at once with a
// refresh 90 s later, and a rate-limited catalogue activity run retries twice.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "../../front/tests/ProvisadProcessTestSupport.h"
#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "cirrak/CRConstants.h"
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
    // The daemon's subscriptions push on its signing identifier's topic.
    void grantPushTopic() {
        root_.write(
            "etc/relm/entitlements.json",
            "{\"" + selfExecutable() + "\": {\"entitlements\": {\"" + kProvisaClientEntitlement +
                "\": true}}, \"" + PROVISAD_PROGRAM +
                "\": {\"signing-identifier\": \"com.korvane.provisad\", \"entitlements\": {}}}");
    }
    // The cloud as another device of `account` sees it.
    static cirrak::Caller cloudCaller(const std::string& account) {
        return {PVDCirrakContainerID(), CRContainerEnvironmentProduction, account, "fixtures",
                "fixtures"};
    }
    // The names of the zones in the private database of `account` (the default zone left out).
    static std::set<std::string> privateZones(const std::string& account) {
        std::map<CRRecordZoneID, CRRecordZonePtr> zones;
        cirrak::ItemErrors items;
        std::set<std::string> names;
        if (CirrakTesting::server()->fetchZones(cloudCaller(account), CRDatabaseScopePrivate,
                                                nullptr, &zones, &items))
            return names;
        for (const auto& [id, zone] : zones)
            if (id.zoneName() != CRRecordZoneDefaultName) names.insert(id.zoneName());
        return names;
    }
    // A record of a zone in the private database of `account` (nullptr when there is none).
    static CRRecordPtr privateRecord(const std::string& account, const std::string& zone,
                                     const std::string& name = PVPlaceholderRecordName) {
        CRRecordID id(name, CRRecordZoneID(zone, CRCurrentUserDefaultName));
        std::map<CRRecordID, CRRecordPtr> found;
        cirrak::ItemErrors items;
        CirrakTesting::server()->fetchRecords(cloudCaller(account), CRDatabaseScopePrivate, {id},
                                              &found, &items);
        return found.count(id) ? found[id] : nullptr;
    }
    static size_t journalCount(const std::string& kind, const std::string& zone) {
        size_t n = 0;
        for (const auto& call : CirrakTesting::journal())
            if (call.kind == kind && call.zones.find(zone) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace

TEST_F(ProvisadRefreshProcess, TheStartUpRunWritesTheOwnersRecordsAndTheStamps) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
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
    grantPushTopic();
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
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
    auto suite = FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain);
    suite->setObject(FKValue(12.0), klastDataRefresh);
    suite->setObject(FKValue(FKArray{FKValue(kOtherHome)}), klastHomeRefreshed);
    cirrak::FaultRule rule;
    rule.kind = "fetchDatabaseChanges";
    rule.scope = CRDatabaseScopePrivate;
    rule.code = CRErrorPermissionFailure;
    CirrakTesting::setJournalEnabled(true);
    CirrakTesting::addFaultRule(rule);
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    EXPECT_TRUE(logged("Failed to refresh after Domvar initialized"));
    EXPECT_TRUE(logged("Fatal error ..."));
    EXPECT_TRUE(own(klastDataRefresh).isNone());
    EXPECT_EQ(own(klastHomeRefreshed), FKValue(FKArray{FKValue(kOtherHome)}))
        << "a failed run records no homes";
    size_t shared = 0;
    for (const auto& call : CirrakTesting::journal())
        if (call.kind == "fetchDatabaseChanges" && call.scope == CRDatabaseScopeShared) ++shared;
    EXPECT_EQ(shared, 0u) << "the shared database is not refreshed";
    CirrakTesting::removeFaultRules();
    CirrakTesting::setJournalEnabled(false);
}

// Zones whose home is gone are deleted by the phone; a set-top box or a speaker leaves them to it.
struct DeviceKind {
    const char* name;
    const char* conf;
    bool deletesZombies;
};

class ZombieZonesProcess : public ProvisadRefreshProcess,
                           public ::testing::WithParamInterface<DeviceKind> {};

TEST_P(ZombieZonesProcess, GoOnAPhoneAndNeverOnAHub) {
    root_.write("etc/provisa/device.conf", GetParam().conf);
    // A zone whose placeholder names a home the user is no longer part of, and one without a
    // placeholder: both left by an earlier home of this account.
    const std::set<std::string> zombies{"zombie-gone-home", "zombie-no-placeholder"};
    std::vector<CRRecordZoneID> zoneIDs;
    for (const auto& name : zombies) zoneIDs.emplace_back(name, CRCurrentUserDefaultName);
    std::vector<CRRecordZoneID> saved, deleted;
    cirrak::ItemErrors items;
    ASSERT_FALSE(CirrakTesting::server()->modifyZones(cloudCaller("ada"), CRDatabaseScopePrivate,
                                                      zoneIDs, {}, &saved, &deleted, &items));
    auto stale = CRRecord::initWithRecordType(PVPlaceholderRecordType,
                                              CRRecordID(PVPlaceholderRecordName, zoneIDs[0]));
    stale->encryptedValues().setObject(PVHomeParticipantHomeIdentifier,
                                       FKValue("33333333-3333-3333-3333-333333333333"));
    stale->encryptedValues().setObject(PVHomeParticipantHomeUserIdentifier, FKValue(kAda));
    ASSERT_FALSE(
        CirrakTesting::saveRecord(PVDCirrakContainerID(), "ada", CRDatabaseScopePrivate, stale));

    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    ASSERT_TRUE(logged("Successfully refreshed data after Domvar initialization"));
    auto zones = privateZones("ada");
    // The user's own zone of this home stays on every device.
    std::set<std::string> own;
    for (const auto& z : zones)
        if (!zombies.count(z)) own.insert(z);
    ASSERT_EQ(own.size(), 1u);
    auto mine = privateRecord("ada", *own.begin());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->encryptedValues().objectForKey(PVHomeParticipantHomeIdentifier),
              FKValue(kHome));
    if (GetParam().deletesZombies) {
        EXPECT_EQ(zones, own);
        EXPECT_EQ(logCount("Detected Zombie recordZone"), 1u);
        EXPECT_EQ(logCount("Possibly a zombie recordZone, deleting"), 1u);
        EXPECT_EQ(logCount("Successfully Zombie deleted recordZone"), 2u);
    } else {
        for (const auto& z : zombies) EXPECT_TRUE(zones.count(z)) << z;
        EXPECT_TRUE(logged("** Deletion of recordZones will be handled by the Corvel device **"));
        EXPECT_EQ(logCount("Zombie deleted"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ZombieZonesProcess,
    ::testing::Values(
        DeviceKind{"Phone", "can_manage_multi_user = 1\n", true},
        DeviceKind{"SetTopBox",
                   "can_manage_multi_user = 1\nsupports_multiple_users = 1\nvelmora = 1\n", false},
        DeviceKind{"Speaker", "supports_multiple_users = 1\naudio_accessory = 1\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProvisadRefreshProcess, IdentityLossOnTheMembersZoneRebuildsItAtOnceAndSchedulesARun) {
    // This device is Bob's, a member of Ada's home; the owner's devices are away, so the share
    // with the owner times out quickly.
    root_.write("etc/cirrak.conf", "account = bob\ndevice = phone\n");
    root_.write("etc/domvar.conf", "share_answer_timeout = 1\n");
    root_.write(
        "var/db/domvar/cloud-identities.json",
        std::string("{\"") + kAda + "\": \"" + CirrakTesting::userRecordName("ada") + "\"}");
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.currentUser = U(kBob);
        s.homes[0].users.push_back({U(kBob), "Bob", {}, std::nullopt});
        return true;
    }));
    grantPushTopic();
    // A first request starts the daemon.
    ASSERT_NO_FATAL_FAILURE(startByAsking());
    // The start-up run made the member's zone and brought its records into the cache.
    ASSERT_TRUE(logged("HomeOwner device did not respond in time, hit Domvar timeout error"));
    // The zone the member shares is in its private database only, so the shared database's
    // refresh finds nothing of it and the run succeeds.
    ASSERT_TRUE(logged("Successfully refreshed data after Domvar initialization"));
    ASSERT_TRUE(
        eventually([&] { return logCount("Successfully added database subscription") == 2; }));
    ASSERT_TRUE(logged("Did receive public token"));
    ASSERT_TRUE(eventually([] { return own(kPrivateDatabaseKeyData).isData(); }));
    auto zones = privateZones("bob");
    ASSERT_EQ(zones.size(), 1u);
    const std::string lost = *zones.begin();

    // The zone's key is lost: its next sync answers 112. Another device of Bob's account
    // changes the zone, so the push makes the daemon sync it.
    auto added =
        cirrakctl({"fault", "add", "kind=fetchRecordZoneChanges", "zone=" + lost, "code=112"});
    ASSERT_EQ(added.status, 0) << added.err;
    auto note = CRRecord::initWithRecordType(
        "Note", CRRecordID("note", CRRecordZoneID(lost, CRCurrentUserDefaultName)));
    ASSERT_FALSE(
        CirrakTesting::saveRecord(PVDCirrakContainerID(), "bob", CRDatabaseScopePrivate, note));

    EXPECT_TRUE(logged("Encountered Cirrak Error Missing Dugrel Identity"));
    // Rebuilt at once: a new zone with the placeholder of Bob in this home, and the records.
    EXPECT_TRUE(logged("Successfully saved records after dugrel loss"));
    zones = privateZones("bob");
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_NE(*zones.begin(), lost);
    auto rebuilt = privateRecord("bob", *zones.begin());
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(privateRecord("bob", *zones.begin(), kKorvaneMusicServiceIdentifier));
    EXPECT_TRUE(privateRecord("bob", *zones.begin(), PVDefaultServiceRecordName));
    EXPECT_EQ(rebuilt->encryptedValues().objectForKey(PVHomeParticipantHomeIdentifier),
              FKValue(kHome));
    EXPECT_EQ(rebuilt->encryptedValues().objectForKey(PVHomeParticipantHomeUserIdentifier),
              FKValue(kBob));
    // The refresh that follows waits 90 s on the main queue.
    EXPECT_TRUE(logged("Scheduling PrivateDatabase refresh after 90 sec"));
    EXPECT_TRUE(logged("reason: CirrakDugrelIdentityLoss delay: 90.000000"));
    EXPECT_TRUE(
        logged("Scheduling Refresh task after 90.000000 with reason: CirrakDugrelIdentityLoss"));
    EXPECT_EQ(logCount("data after CirrakDugrelIdentityLoss"), 0u) << "the run has not come yet";
    EXPECT_EQ(cirrakctl({"fault", "clear"}).status, 0);
}

TEST_F(ProvisadRefreshProcess, ARateLimitedCatalogueActivityRunRetriesTwiceAtMost) {
    ASSERT_TRUE(
        CirrakTesting::createPublicZone(PVDPublicCirrakContainerID(), PVPublicInfoRecordZoneName));
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    ASSERT_TRUE(eventually([] {
        return spawnctl({"list"}).out.find(
                   kBackgroundActivityPublicDatabaseRefreshTaskIdentifier) != std::string::npos;
    }));
    CirrakTesting::setJournalEnabled(true);
    CirrakTesting::clearJournal();
    auto added =
        cirrakctl({"fault", "add", "kind=fetchRecordZoneChanges",
                   std::string("zone=") + PVPublicInfoRecordZoneName, "code=7", "retry-after=1"});
    ASSERT_EQ(added.status, 0) << added.err;

    auto ran = spawnctl({"run", kBackgroundActivityPublicDatabaseRefreshTaskIdentifier});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The activity's fetch and two retries after the server's delay, then no more.
    EXPECT_TRUE(logged("Retry failed, skipping publicDb Update"));
    EXPECT_EQ(logCount("Received rate limited error by the server, re-trying after 1.000000"), 3u);
    EXPECT_EQ(journalCount("fetchRecordZoneChanges", PVPublicInfoRecordZoneName), 3u);
    EXPECT_EQ(logCount("Failed setting activity state"), 0u);
    EXPECT_EQ(cirrakctl({"fault", "clear"}).status, 0);
    CirrakTesting::setJournalEnabled(false);
}
