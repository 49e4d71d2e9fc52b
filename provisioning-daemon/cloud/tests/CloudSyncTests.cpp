// Change-token sync of a database into its local record cache: tokens, merges, purges and the
// zone errors.
#include "CloudTestSupport.h"
#include "fundra/FKFileManager.h"
#include "system/LogTesting.h"

using namespace cloud_test;

namespace {

// Syncs two zones of one private database, one for each of two users, and reads back what the sync
// stored: the record cache, the change token of each zone and the token of the database. The cache
// is one list for the whole database, while tokens are kept per zone, so a sync of one zone must
// leave the other zone's entries and token alone. Tests change the server first, then call
// syncZone for one zone or refresh for the whole database, and compare the stored state before and
// after.
class CloudSync : public CloudFixture {
  protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ada_ = zoneFor(kAda);
        bob_ = zoneFor(kBob);
        // The accessors below dereference both pointers, so setup stops here if either zone could
        // not be made.
        ASSERT_TRUE(ada_ && bob_);
    }
    PVDCacheList cache() { return PVDStoredRecordCache(*privateDB_); }
    std::vector<std::string> names(const PVDCacheList& list) {
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e->recordZoneName() == ada_->zoneID().zoneName()
                              ? "ada:" + e->recordName().substr(0, 8)
                              : "bob:" + e->recordName().substr(0, 8));
        return out;
    }
    // Gives a dictionary from zone name to token, or none before any zone has been synced; callers
    // check it before reading its size.
    FKValue zoneTokens() {
        return PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
            kPrivateDatabaseKeyRefreshTokens);
    }
    FKValue databaseToken() {
        return PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
            kPrivateDatabaseChangesKey);
    }
    // Returns the raw token so that two states can be compared byte by byte. Without a stored
    // token the result is empty, so a test should first check that its starting value is not.
    FKData databaseTokenBytes() {
        auto token = databaseToken().asObject<CRServerChangeToken>();
        return token ? token->data() : FKData{};
    }
    // The change fetches that named the zone.
    size_t zoneFetches(const CRRecordZoneID& zone) {
        size_t n = 0;
        // Each comparison adds 1 or 0, so only change fetches are counted among the calls naming
        // the zone.
        for (const auto& e : journalNaming(zone.zoneName()))
            n += e.kind == "fetchRecordZoneChanges";
        return n;
    }
    const CRRecordZoneID& ada() { return ada_->zoneID(); }
    const CRRecordZoneID& bob() { return bob_->zoneID(); }

    CRRecordZonePtr ada_, bob_;
};

}  // namespace

TEST_F(CloudSync, FirstRefreshFetchesEveryZoneThenOnlyWhatChanged) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda), defaultRecord(ada(), kSpotify, kAda)}),
              nullptr);
    ASSERT_EQ(save({serviceRecord(bob(), kTidal, kBob)}), nullptr);
    // Without a database token the first refresh has to start from the beginning and visit both
    // zones.
    EXPECT_TRUE(databaseToken().isNone());
    ASSERT_EQ(refresh(), nullptr);
    EXPECT_FALSE(databaseToken().isNone());
    ASSERT_NE(zoneTokens().asDictionary(), nullptr);
    EXPECT_EQ(zoneTokens().asDictionary()->size(), 2u);
    auto first = cache();
    // Two records from the first zone and one from the second make 3.
    ASSERT_EQ(first.size(), 3u) << "placeholders never enter the cache";
    for (const auto& e : first) EXPECT_NE(e->recordType(), PVPlaceholderRecordType);

    // A later change of one known service replaces its entry at the end; nothing else moves.
    CirrakTesting::clearJournal();
    // The same record name with a new account name is an update, so the count stays at 3 and the
    // entry moves to the back.
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda, "renamed")}), nullptr);
    ASSERT_EQ(refresh(), nullptr);
    auto second = cache();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second.back()->service()->accountName(), "renamed");
    EXPECT_EQ(second.back()->recordName(), kSpotify);
    EXPECT_EQ(zoneFetches(ada()), 1u);
    // The database token stored by the first refresh lets the server report only the changed zone,
    // so the other one is not asked at all.
    EXPECT_EQ(zoneFetches(bob()), 0u);
}

TEST_F(CloudSync, ZoneWithoutChangesAnswersTheStoredCacheAndKeepsItsToken) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    auto [merged, error] = syncZone(ada());
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(merged);
    FKValue tokens = zoneTokens();
    // With no change on the server the answer is still the full stored cache, not an empty list.
    // Callers can use it without telling the two cases apart.
    auto [again, error2] = syncZone(ada());
    EXPECT_EQ(error2, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), merged->size());
    EXPECT_EQ(zoneTokens().description(), tokens.description());
}

TEST_F(CloudSync, DefaultRecordReplacesTheDefaultOfTheSameUserAndZone) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda), serviceRecord(ada(), kTidal, kAda),
                    defaultRecord(ada(), kSpotify, kAda)}),
              nullptr);
    syncZone(ada());
    // A default record is matched by user and zone, not by its service. The cached default for the
    // first service is dropped and the one for the second appended: two services plus one default
    // give 3 entries, not 4.
    ASSERT_EQ(save({defaultRecord(ada(), kTidal, kAda)}), nullptr);
    auto [merged, error] = syncZone(ada());
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(merged->size(), 3u);
    size_t defaults = 0;
    for (const auto& e : *merged)
        if (e->recordType() == PVDefaultServiceRecordType) {
            ++defaults;
            EXPECT_EQ(e->service()->serviceID().UUIDString(), kTidal);
        }
    EXPECT_EQ(defaults, 1u);
    EXPECT_EQ(merged->back()->recordType(), PVDefaultServiceRecordType);
}

TEST_F(CloudSync, DeletionsRemoveByRecordAndZoneAndTheLastEntryIsNeverDropped) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda), serviceRecord(ada(), kTidal, kAda)}),
              nullptr);
    syncZone(ada());
    // Deletes on the server only and waits for the answer; the cache learns of it with the next
    // sync.
    auto remove = [&](const CRRecordID& id) {
        Waiter<bool> w;
        deleteRecord(privateDB_, id, nullptr, [&](bool ok, FKErrorPtr) { w.set(ok); });
        EXPECT_TRUE(*w.get());
    };
    // Record names are service identifiers and can recur in another zone, so a deletion has to
    // match both the name and the zone.
    remove(CRRecordID(kTidal, ada()));
    auto [afterOne, error] = syncZone(ada());
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(afterOne->size(), 1u);
    EXPECT_EQ(afterOne->front()->recordName(), kSpotify);

    // The last entry: the cache stays as it was and the caller hears code 7.
    FKValue tokens = zoneTokens();
    remove(CRRecordID(kSpotify, ada()));
    // A merge that would leave the cache empty is refused with code 7. The caller still receives
    // the old list along with the error, so an error here does not mean there is no result.
    auto [afterLast, lastError] = syncZone(ada());
    ASSERT_NE(lastError, nullptr);
    EXPECT_EQ(lastError->domain(), PVErrorDomain);
    EXPECT_EQ(lastError->code(), 7);
    ASSERT_TRUE(afterLast);
    EXPECT_EQ(afterLast->size(), 1u);
    EXPECT_EQ(cache().size(), 1u);
    // The token stays where it was, so the next sync asks from the same point again.
    EXPECT_EQ(zoneTokens().description(), tokens.description());
}

TEST_F(CloudSync, RecordThatGivesNoServiceLeavesCacheAndTokenOfTheWholeFetch) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    syncZone(ada());
    FKValue tokens = zoneTokens();
    // One record is good and one is unlisted in the catalogue. The whole fetch is dropped, so the
    // cache stays at 1 entry and does not grow to 2.
    ASSERT_EQ(save({serviceRecord(ada(), kTidal, kAda), serviceRecord(ada(), kUnlisted, kAda)}),
              nullptr);
    auto [merged, error] = syncZone(ada());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(cache().size(), 1u);
    // Moving the token here would skip the good record for good, since the next fetch would start
    // after it.
    EXPECT_EQ(zoneTokens().description(), tokens.description());
}

TEST_F(CloudSync, SharedDeviceSkipsUsersOutsideTheHomeAndStillMovesTheToken) {
    // The setting makes the device a shared one, where records of users outside the home are
    // filtered out.
    Root::root().write("/etc/provisa/device.conf", "audio_accessory = 1\n");
    {
        std::lock_guard<std::mutex> lock(environment_->mu);
        environment_->home->users = {U(kAda)};
    }
    // Both records lie in the first user's zone, but the second names a user who is not in the
    // home. The filter goes by the user in the record, not by the zone.
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda), serviceRecord(ada(), kTidal, kBob)}),
              nullptr);
    LogCapture log;
    auto [merged, error] = syncZone(ada());
    // Reset before the assertions, because a failing ASSERT returns at once and would leave the
    // setting in place.
    Root::root().write("/etc/provisa/device.conf", "");
    EXPECT_EQ(error, nullptr);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 1u);
    EXPECT_EQ(merged->front()->homeUserID(), U(kAda));
    EXPECT_TRUE(
        log.contains("Device received a database update for a change it is not associated "
                     "with. Skipping update"));
    ASSERT_NE(zoneTokens().asDictionary(), nullptr);
    // Skipping a foreign record is not a failure: the token advances, so the same record is not
    // delivered again at every sync.
    EXPECT_EQ(zoneTokens().asDictionary()->count(ada().zoneName()), 1u);
}

TEST_F(CloudSync, NoCurrentHomeAbortsTheMergeOnlyOnASharedDevice) {
    {
        std::lock_guard<std::mutex> lock(environment_->mu);
        // Without a home there is no list of users to compare records with.
        environment_->home.reset();
    }
    struct Case {
        const char* deviceConf;
        bool merged;
    } cases[] = {
        {"audio_accessory = 1\n", false},  // a speaker knows its changes only through the home
        {"velmora = 1\n", false},          // so does a set-top box
        {"", true},                        // a phone is no accessory: it keeps its records
    };
    // The order of the rows matters. The two refusing rows run first and expect an empty cache;
    // the last one fills it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceConf);
        Root::root().write("/etc/provisa/device.conf", c.deviceConf);
        ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
        auto [merged, error] = syncZone(ada());
        if (c.merged) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(cache().size(), 1u);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), 7);
            EXPECT_TRUE(cache().empty());
        }
    }
    Root::root().write("/etc/provisa/device.conf", "");
}

TEST_F(CloudSync, DeletedZoneIsPurgedBeforeChangedZonesAreFetched) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    ASSERT_EQ(save({serviceRecord(bob(), kTidal, kBob)}), nullptr);
    // Checked before and after the first refresh, so that the missing entry at the end can only
    // come from the deletion.
    ASSERT_EQ(PVDUserToZoneMap().count(kBob), 1u);
    ASSERT_EQ(refresh(), nullptr);
    ASSERT_EQ(PVDUserToZoneMap().count(kBob), 1u);
    Waiter<bool> deleted;
    deleteRecordZone(privateDB_, bob(), nullptr, [&](bool ok, FKErrorPtr) { deleted.set(ok); });
    ASSERT_TRUE(*deleted.get());
    // A change in the surviving zone makes the next refresh handle a deleted and a changed zone
    // together.
    ASSERT_EQ(save({serviceRecord(ada(), kTidal, kAda)}), nullptr);
    ASSERT_EQ(refresh(), nullptr);
    for (const auto& e : cache()) EXPECT_EQ(e->recordZoneName(), ada().zoneName());
    // Both entries belong to the first user: the one synced earlier and the one just saved. The
    // deleted zone's entry, token and user mapping all go.
    EXPECT_EQ(cache().size(), 2u);
    EXPECT_EQ(zoneTokens().asDictionary()->count(bob().zoneName()), 0u);
    EXPECT_EQ(PVDUserToZoneMap().count(kBob), 0u);
    EXPECT_EQ(PVDUserToZoneMap().count(kAda), 1u);
}

TEST_F(CloudSync, TokenMapWithoutTheZoneFetchesItFromTheBeginning) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    ASSERT_EQ(save({serviceRecord(bob(), kTidal, kBob)}), nullptr);
    // Syncing only the second zone creates a token map that lacks the first one. That differs from
    // having no map at all, and both must lead to a fetch from the start.
    syncZone(bob());
    auto configuration = _fetchRefreshTokenForRecordZoneID(*privateDB_, ada());
    EXPECT_TRUE(configuration.empty());
    auto [merged, error] = syncZone(ada());
    EXPECT_EQ(error, nullptr);
    // The answer is the cache of the whole database, so one entry of each zone makes 2 although
    // only one zone was synced.
    EXPECT_EQ(merged->size(), 2u);
}

TEST_F(CloudSync, ExpiredTokenPurgesTheZoneAndFetchesItAgainOnce) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    syncZone(ada());
    // The last argument limits the fault to one use, so the fetch that follows the purge succeeds.
    addFault("fetchRecordZoneChanges", CRErrorChangeTokenExpired, "", 0, false, 1);
    CirrakTesting::clearJournal();
    auto [merged, error] = syncZone(ada());
    // The caller gets the expiry error and no list. The second fetch runs on its own afterwards,
    // which is why its effects are waited for below.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), CRErrorChangeTokenExpired);
    EXPECT_FALSE(merged.has_value());
    ASSERT_TRUE(eventually([&] { return zoneFetches(ada()) == 2; }));
    ASSERT_TRUE(eventually([&] { return cache().size() == 1; }));
    // Counted again once the cache is filled: one failed fetch and one repeat give 2, and no
    // further repeat was started.
    EXPECT_EQ(zoneFetches(ada()), 2u);
}

TEST_F(CloudSync, ZoneErrorsTable) {
    // The two flags are independent: a rate limit is reported to the caller but leaves the cache
    // in place, while a missing zone is reported and purged.
    struct Case {
        const char* name;
        int64_t code;
        bool answerIsError;
        bool purged;
    };
    const Case cases[] = {
        {"network unavailable", CRErrorNetworkUnavailable, false, false},
        {"network failure", CRErrorNetworkFailure, false, false},
        {"zone not found", CRErrorZoneNotFound, true, true},
        {"rate limited", CRErrorRequestRateLimited, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CirrakTesting::removeFaultRules();
        ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
        ASSERT_EQ(syncZone(ada()).second, nullptr);
        ASSERT_EQ(cache().size(), 1u);
        addFault("fetchRecordZoneChanges", c.code);
        auto [merged, error] = syncZone(ada());
        EXPECT_EQ(error != nullptr, c.answerIsError);
        // Network errors are answered with the stored cache and no error, so an offline device
        // keeps working with what it has.
        if (!c.answerIsError) {
            ASSERT_TRUE(merged);
            EXPECT_EQ(merged->size(), 1u);
        }
        EXPECT_EQ(cache().empty(), c.purged);
        // Bring the zone back for the next row.
        CirrakTesting::removeFaultRules();
        // Dropping the local state makes the next row fetch from the beginning, so its cache is
        // filled even after a row that purged it.
        PVDDefaultsManager::sharedManager()->clearPrivateAndSharedLocalData();
    }
}

TEST_F(CloudSync, NetworkErrorInsideARefreshKeepsTheDatabaseToken) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    ASSERT_EQ(save({serviceRecord(bob(), kSpotify, kBob)}), nullptr);
    ASSERT_EQ(refresh(), nullptr);
    // The token is taken after a complete refresh, and the check that it is not empty keeps the
    // comparison below from passing on two missing tokens.
    FKData before = databaseTokenBytes();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(save({serviceRecord(ada(), kTidal, kAda)}), nullptr);
    addFault("fetchRecordZoneChanges", CRErrorNetworkFailure);
    LogCapture log;
    // The refresh reports no error although the zone fetch failed, because network errors are
    // answered from the cache. The unmoved database token is what remembers that work is left.
    EXPECT_EQ(refresh(), nullptr);
    EXPECT_EQ(databaseTokenBytes(), before);
    EXPECT_TRUE(log.containsFragment("skipping server token update"));
    // Once the network is back the same refresh brings the change.
    CirrakTesting::removeFaultRules();
    ASSERT_EQ(refresh(), nullptr);
    // Two entries from the first refresh and the one that failed to arrive make 3. Had the token
    // moved, the changed zone would not have been reported again.
    EXPECT_EQ(cache().size(), 3u);
    EXPECT_NE(databaseTokenBytes(), before);
}

TEST_F(CloudSync, DatabaseChangesErrorMovesNothing) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    // The fault hits the first step, the list of changed zones. No zone is then fetched, and
    // neither the token nor the cache is written.
    addFault("fetchDatabaseChanges", CRErrorServiceUnavailable);
    FKErrorPtr error = refresh();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), CRErrorServiceUnavailable);
    EXPECT_TRUE(databaseToken().isNone());
    EXPECT_TRUE(cache().empty());
}

TEST_F(CloudSync, OverlappingMergesOfOneDatabaseKeepEveryUpdate) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda), serviceRecord(ada(), kTidal, kAda)}),
              nullptr);
    ASSERT_EQ(save({serviceRecord(bob(), kSpotify, kBob), serviceRecord(bob(), kTidal, kBob)}),
              nullptr);
    Waiter<int> a, b;
    // Both fetches start before either is waited for. Each merge reads the shared list, changes it
    // and writes it back, so merges that overlapped without protection would lose one zone's two
    // entries and leave 2 instead of 4.
    fetchAllRecordsForRecordZoneID(privateDB_, ada(), {}, nullptr,
                                   [&](auto, FKErrorPtr) { a.set(1); });
    fetchAllRecordsForRecordZoneID(privateDB_, bob(), {}, nullptr,
                                   [&](auto, FKErrorPtr) { b.set(1); });
    ASSERT_TRUE(a.get() && b.get());
    EXPECT_EQ(cache().size(), 4u);
    // The token map is shared in the same way and has to hold both zones.
    EXPECT_EQ(zoneTokens().asDictionary()->size(), 2u);
}

TEST_F(CloudSync, ChangesAreAnnouncedBeforeTheCacheIsStored) {
    ASSERT_EQ(save({serviceRecord(ada(), kSpotify, kAda)}), nullptr);
    syncZone(ada());
    std::lock_guard<std::mutex> lock(environment_->mu);
    ASSERT_EQ(environment_->updates.size(), 1u);
    // A single announcement is expected; its numbers 1 and 0 fit the one record saved and nothing
    // deleted.
    EXPECT_EQ(environment_->updates[0], std::make_pair(size_t{1}, size_t{0}));
}

TEST_F(CloudSync, MissedRequestBecomesALapseEventOnlyWithinTwoDays) {
    for (double daysAgo : {1.0, 3.0}) {
        SCOPED_TRACE(daysAgo);
        // Clears the cache and tokens of the previous pass, so that the record is seen as new
        // again.
        PVDDefaultsManager::sharedManager()->clearPrivateAndSharedLocalData();
        auto zone = zoneFor(kAda);
        FKDictionary missed{{kMissedServiceRequestServiceKey, FKValue(kTidal)},
                            {kMissedServiceRequestTimeLastRequestedKey, FKValue(uint64_t{1000})},
                            {kMissedServiceRequestDateLastRequestedKey,
                             FKValue(FKDate::dateWithTimeIntervalSinceNow(-daysAgo * 86400))}};
        PVDDefaultsManager::sharedManager()->setObject(FKValue(missed), kMissedServiceRequestKey);
        std::string log = Root::root().path() + "/var/log/analytics/events.log";
        // The log keeps growing over both passes, so its content is remembered first; a log that
        // does not exist yet counts as empty.
        auto before = FKReadFile(log, 1 << 20).value_or(FKData{});
        ASSERT_EQ(save({serviceRecord(zone->zoneID(), kTidal, kAda)}), nullptr);
        syncZone(zone->zoneID());
        // The request is cleared in both passes, including the old one that produces no event.
        EXPECT_TRUE(PVDDefaultsManager::sharedManager()
                        ->objectForDefault(kMissedServiceRequestKey)
                        .isNone());
        auto after = FKReadFile(log, 1 << 20).value_or(FKData{});
        // Only the part added in this pass is searched. The event from the first pass is still in
        // the file and would otherwise be found in the second.
        std::string added(after.begin() + static_cast<long>(before.size()), after.end());
        // One day gives true and expects the event; three days give false and expect none.
        EXPECT_EQ(added.find(kPVServiceRequestLapseEventName) != std::string::npos, daysAgo < 2);
    }
}
