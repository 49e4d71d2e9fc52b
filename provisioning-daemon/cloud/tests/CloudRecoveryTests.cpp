// Recovery after an encrypted-identity loss: the private zone rebuilt from the cache, the shared
// zone's share deleted with the new-token mark, dropped repeats, and the share status check.
#include "CloudTestSupport.h"
#include "cirrak/CRShare.h"
#include "system/LogTesting.h"

using namespace cloud_test;

namespace {

// Drives the recovery of a zone whose encrypted identity is lost and judges it by its traces: the
// zones left on the server, the journal of calls, the local cache and the refreshes scheduled.
// Recovery runs in the background, so the tests wait for the set of zones under recovery to become
// empty before they look at results. Its input is the local cache, which is why a test that
// expects a rebuild first saves records and syncs them.
class CloudRecovery : public CloudFixture {
  protected:
    // The calls of `kind` that name `zoneName`.
    std::vector<cirrak::JournalEntry> journalOf(const std::string& kind,
                                                const std::string& zoneName) {
        std::vector<cirrak::JournalEntry> out;
        for (const auto& e : journalNaming(zoneName))
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST_F(CloudRecovery, LostPrivateZoneIsRebuiltUnderANewNameInOneSave) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda),
                    serviceRecord(zone->zoneID(), kTidal, kAda),
                    defaultRecord(zone->zoneID(), kSpotify, kAda)}),
              nullptr);
    // The rebuild works from cached entries, not from the server. Without this sync there would be
    // nothing to restore and the zone would merely be deleted.
    ASSERT_EQ(syncZone(zone->zoneID()).second, nullptr);
    // Cleared after the setup so that its saves do not count as calls of the recovery.
    CirrakTesting::clearJournal();
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::string(kAda));
    ASSERT_TRUE(eventually([] { return PVDZonesUnderRecovery().empty(); }));
    auto names = zoneNames();
    // One name left means that the old zone is gone and exactly one was made in its place.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0], zone->zoneID().zoneName());
    EXPECT_TRUE(FKUUID::initWithUUIDString(names[0]));
    auto saves = journalOf("modifyRecords", names[0]);
    ASSERT_EQ(saves.size(), 1u);
    // The journal joins record names with commas, so the count is commas plus one: three commas
    // give 4, the two services, the default and the new zone's placeholder.
    EXPECT_EQ(std::count(saves[0].records.begin(), saves[0].records.end(), ',') + 1, 4);
    // One refresh is expected, with the identity-loss reason and a delay value of 90.0.
    EXPECT_EQ(environment_->refreshList(),
              (std::vector<std::pair<PVDDataRefreshReason, double>>{
                  {PVDDataRefreshReasonCirrakDugrelIdentityLoss, 90.0}}));
    for (const auto& e : PVDStoredRecordCache(*privateDB_))
        EXPECT_NE(e->recordZoneName(), zone->zoneID().zoneName()) << "the lost zone is purged";
    // The user's entry pointed at the lost zone. It is removed and not redirected by the recovery
    // itself.
    EXPECT_EQ(PVDUserToZoneMap().count(kAda), 0u);
}

TEST_F(CloudRecovery, LostPrivateZoneIsRebuiltFromWhatWasCachedBeforeItsDeletion) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda),
                    defaultRecord(zone->zoneID(), kSpotify, kAda)}),
              nullptr);
    ASSERT_EQ(syncZone(zone->zoneID()).second, nullptr);
    // The zone's deletion waits; meanwhile a sync that saw it go purges its cached entries.
    addFault("modifyRecordZones", 0, zone->zoneID().zoneName(), 0, true);
    CirrakTesting::clearJournal();
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::string(kAda));
    // Waiting for the held deletion places the purge below in the middle of the recovery, after
    // the start and before the zone is gone.
    ASSERT_TRUE(eventually([] { return CirrakTesting::heldOperationCount() == 1; }));
    // This empties the cache of the zone while its recovery is still running. The rebuild can
    // succeed only if it took its copy of the entries before asking for the deletion.
    _purgeDeletedZonesFromDefaults(*privateDB_, {zone->zoneID()});
    CirrakTesting::releaseHeldOperations();
    ASSERT_TRUE(eventually([] { return PVDZonesUnderRecovery().empty(); }));
    auto names = zoneNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0], zone->zoneID().zoneName());
    auto saves = journalOf("modifyRecords", names[0]);
    ASSERT_EQ(saves.size(), 1u) << "the placeholder, the service and the default";
    // Two commas plus one make 3 records, so the purge in between cost nothing.
    EXPECT_EQ(std::count(saves[0].records.begin(), saves[0].records.end(), ',') + 1, 3);
}

TEST_F(CloudRecovery, LostPrivateZoneWithoutCachedEntriesIsOnlyDeleted) {
    auto zone = zoneFor(kAda);
    CirrakTesting::clearJournal();
    LogCapture log;
    // The zone exists but was never synced, so the cache knows no entry of it. The form with a
    // single user still deletes the zone and schedules a refresh.
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::string(kAda));
    ASSERT_TRUE(eventually([] { return PVDZonesUnderRecovery().empty(); }));
    // Deleted, and nothing saved: neither a zone in its place nor records in it.
    EXPECT_EQ(journalOf("modifyRecordZones", zone->zoneID().zoneName()).size(), 1u);
    EXPECT_TRUE(zoneNames().empty());
    EXPECT_TRUE(journalOf("modifyRecords", zone->zoneID().zoneName()).empty());
    EXPECT_TRUE(log.contains("No cached Info associated with Zone " + zone->zoneID().zoneName()));
    EXPECT_EQ(environment_->refreshList().size(), 1u);
}

TEST_F(CloudRecovery, PartialFailureForAZoneNotInTheCacheChangesNothing) {
    auto zone = zoneFor(kAda);
    CirrakTesting::clearJournal();
    LogCapture log;
    // Passing a list of users takes the partial-failure path. Unlike the single-user form above,
    // it stops at an empty cache before any server call and schedules no refresh.
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::vector<std::string>{kAda});
    EXPECT_TRUE(log.contains("No cached Info associated with Zone " + zone->zoneID().zoneName()));
    EXPECT_TRUE(journalNaming(zone->zoneID().zoneName()).empty());
    EXPECT_TRUE(environment_->refreshList().empty());
}

TEST_F(CloudRecovery, SharedLossDeletesTheShareWithTheNewTokenMarkAndSchedulesNoRefresh) {
    // The zone belongs to another owner, so the recovery may not delete it. Only its zone-wide
    // share is removed, through the shared database.
    CRRecordZoneID shared("MEMBER-ZONE-" + account_, "_member");
    handleCRErrorMissingDugrelIdentity(sharedDB_, shared, std::string(kBob));
    ASSERT_TRUE(eventually([] { return PVDZonesUnderRecovery().empty(); }));
    auto deletes = journalOf("modifyRecords", shared.zoneName());
    ASSERT_EQ(deletes.size(), 1u);
    // The flag has to travel with the deletion itself, hence the check on the same journal entry
    // that names the share.
    EXPECT_NE(deletes[0].flags.find("markAsParticipantNeedsNewInvitationToken"), std::string::npos);
    EXPECT_NE(deletes[0].records.find(CRRecordNameZoneWideShare), std::string::npos);
    EXPECT_EQ(deletes[0].scope, CRDatabaseScopeShared);
    EXPECT_TRUE(environment_->refreshList().empty());
}

TEST_F(CloudRecovery, SecondRequestForAZoneUnderRecoveryIsDropped) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda)}), nullptr);
    ASSERT_EQ(syncZone(zone->zoneID()).second, nullptr);
    // Code 0 with hold set delays the call instead of failing it, which keeps the first recovery
    // open while the repeats arrive.
    addFault("modifyRecordZones", 0, zone->zoneID().zoneName(), 0, /*hold=*/true);
    CirrakTesting::clearJournal();
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::string(kAda));
    ASSERT_TRUE(eventually([] { return CirrakTesting::heldOperationCount() == 1; }));
    // Both forms of the call are repeated, with an empty user and with an empty list, since the
    // check for a running recovery must cover either entry point.
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::string());
    handleCRErrorMissingDugrelIdentity(privateDB_, zone->zoneID(), std::vector<std::string>{});
    EXPECT_EQ(CirrakTesting::heldOperationCount(), 1u);
    // The rule goes first, so that releasing the held call cannot be followed by another one being
    // held.
    CirrakTesting::removeFaultRules();
    CirrakTesting::releaseHeldOperations();
    ASSERT_TRUE(eventually([] { return PVDZonesUnderRecovery().empty(); }));
    // One refresh and one zone show that the three requests led to a single recovery.
    EXPECT_EQ(environment_->refreshList().size(), 1u);
    EXPECT_EQ(zoneNames().size(), 1u);
}

TEST_F(CloudRecovery, ShareStatusIsLeftAloneOnTheOwnersDeviceAndWithoutAnEligibleParticipant) {
    auto zone = zoneFor(kAda);
    auto share = CRShare::initWithRecordZoneID(zone->zoneID());
    LogCapture log;
    {
        // The lock covers only the change to the home and ends with the block. The mutex is not
        // recursive, so holding it across the call below would block any code there that locks it
        // too.
        std::lock_guard<std::mutex> lock(environment_->mu);
        environment_->home->currentUserIsOwner = true;
    }
    CirrakTesting::clearJournal();
    _checkShareStatusIfApplicable(privateDB_, share);
    // The owner's device leaves before looking at participants, so the message about them must not
    // appear yet. The next call, with the flag turned off, gets that far and logs it.
    EXPECT_FALSE(log.containsFragment("No eligible participant"));
    {
        std::lock_guard<std::mutex> lock(environment_->mu);
        environment_->home->currentUserIsOwner = false;
    }
    _checkShareStatusIfApplicable(privateDB_, share);
    EXPECT_TRUE(log.contains("No eligible participant on the share (NeedsNewToken - NO)"));
    _checkShareStatusIfApplicable(sharedDB_, share);
    EXPECT_TRUE(journalNaming(zone->zoneID().zoneName()).empty());
    std::lock_guard<std::mutex> lock(environment_->mu);
    EXPECT_TRUE(environment_->establishedShares.empty());
}
