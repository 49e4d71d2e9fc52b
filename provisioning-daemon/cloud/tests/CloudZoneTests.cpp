// The zone of a home user, record operations with their argument checks and operation settings,
// and the database subscriptions.
#include "CRDatabase+Subscription.h"
#include "CloudTestSupport.h"
#include "system/LogTesting.h"

using namespace cloud_test;

namespace {

using ZoneAnswer = std::pair<CRRecordZonePtr, FKErrorPtr>;

// Two ways to get a zone are used side by side. search() goes through the lookup under test, while
// makeZone() stores a zone and its placeholder directly, so a test decides the name, the user and
// the moment of saving. What a lookup has learned is read back through PVDUserToZoneMap().
class CloudZones : public CloudFixture {
  protected:
    // Turns the callback into a return value by blocking this thread, so it suits only lookups
    // that can finish without further help from the test. When no answer comes, the check fails
    // and a pair of nulls is returned; a null error alone therefore doesn't mean success.
    ZoneAnswer search(const CRDatabasePtr& db, const char* user, bool create = false) {
        Waiter<ZoneAnswer> w;
        fetchRecordZoneFor(db, kHome, user, options(create, false),
                           [&](CRRecordZonePtr z, FKErrorPtr e) {
                               w.set({z, e});
                           });
        auto r = w.get();
        EXPECT_TRUE(r);
        return r ? *r : ZoneAnswer{};
    }
    // A zone with a placeholder naming (home, user), saved directly.
    CRRecordZoneID makeZone(const std::string& name, const char* user) {
        CRRecordZoneID id(name, CRCurrentUserDefaultName);
        Waiter<FKErrorPtr> w;
        _saveRecordZone(privateDB_, CRRecordZone::initWithZoneID(id), "", nullptr,
                        [&](CRRecordZonePtr, FKErrorPtr e) { w.set(e); });
        EXPECT_EQ(*w.get(), nullptr);
        // A null user leaves the zone without a placeholder, and nothing then ties it to a home
        // user.
        if (user) {
            // Only the home and the user are written here, no creation date field. Two zones made
            // for the same user differ in age only if the test moves the manual clock between the
            // two calls.
            auto p = createRecordWithName(PVPlaceholderRecordName, PVPlaceholderRecordType, id);
            setRecordFieldForKey(*p, PVHomeParticipantHomeIdentifier, FKValue(kHome));
            setRecordFieldForKey(*p, PVHomeParticipantHomeUserIdentifier, FKValue(user));
            EXPECT_EQ(save({p}), nullptr);
        }
        return id;
    }
};

}  // namespace

TEST_F(CloudZones, MapEntryAnswersWithoutAskingTheServerInEitherDatabase) {
    // No zone of this name is created on the server, so an answer carrying this ID can only come
    // from the map. The entry names a user but no database, which is why both databases are
    // expected to give the same zone.
    CRRecordZoneID gone("Gone", CRCurrentUserDefaultName);
    _updateUserInfoToRecordZoneIDMap(gone, kAda);
    for (const auto& db : {privateDB_, sharedDB_}) {
        auto [zone, error] = search(db, kAda);
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->zoneID(), gone);
        EXPECT_EQ(error, nullptr);
    }
    EXPECT_EQ(journalCount("fetchRecordZones"), 0u);
}

TEST_F(CloudZones, NoMatchAnswersByDatabaseAndOptions) {
    // Asking for creation makes no difference in the shared database: the miss is answered with a
    // cloud error. The private database with creation off answers with an error of the other
    // domain, so callers can tell the two apart.
    auto shared = search(sharedDB_, kAda, /*create=*/true);
    EXPECT_EQ(shared.first, nullptr);
    ASSERT_NE(shared.second, nullptr);
    EXPECT_EQ(shared.second->domain(), CRErrorDomain);
    EXPECT_EQ(shared.second->code(), 12);

    auto priv = search(privateDB_, kAda, /*create=*/false);
    EXPECT_EQ(priv.first, nullptr);
    ASSERT_NE(priv.second, nullptr);
    EXPECT_EQ(priv.second->domain(), PVErrorDomain);
    EXPECT_EQ(priv.second->code(), 3);
    EXPECT_EQ(*priv.second->userInfo().at(PVUserInfoErrorStringKey).asString(),
              "No matching zone found and did not create a new one");
    // Neither miss may leave a zone behind in the private database.
    EXPECT_TRUE(zoneNames().empty());
}

TEST_F(CloudZones, NewZoneGetsAPlaceholderAndEntersTheMapOnlyWhenFoundAgain) {
    auto made = search(privateDB_, kAda, /*create=*/true);
    ASSERT_NE(made.first, nullptr);
    EXPECT_EQ(made.second, nullptr);
    // The name must parse as a UUID and also print back to the same text, so a name that parses
    // but is spelled differently fails the second check.
    EXPECT_TRUE(FKUUID::initWithUUIDString(made.first->zoneID().zoneName()));
    EXPECT_EQ(made.first->zoneID().zoneName(),
              FKUUID::initWithUUIDString(made.first->zoneID().zoneName())->UUIDString());
    // Creating a zone doesn't enter it in the map. The entry appears after the second search
    // below, which runs with creation off and so has to find the zone through its placeholder.
    EXPECT_TRUE(PVDUserToZoneMap().empty());

    FKErrorPtr error;
    FKDictionary placeholder =
        _fetchPlaceholderRecordData(privateDB_, made.first->zoneID(), &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(*placeholder.at(PVHomeParticipantHomeUserIdentifier).asString(), kAda);
    EXPECT_EQ(*placeholder.at(PVHomeParticipantHomeIdentifier).asString(), kHome);
    EXPECT_TRUE(placeholder.at(kPlaceholderRecordCreationDate).isDate());

    auto found = search(privateDB_, kAda);
    ASSERT_NE(found.first, nullptr);
    EXPECT_EQ(found.first->zoneID(), made.first->zoneID());
    EXPECT_EQ(PVDUserToZoneMap().at(kAda), made.first->zoneID());
}

TEST_F(CloudZones, OlderDuplicateWinsAndTheYoungerIsDeleted) {
    // The names are chosen so that order and age disagree: sorted, they run AAA, BOB, MMM, ZZZ,
    // yet the zone that must win is ZZZ. A lookup that took the first match by name would return
    // MMM and fail here.
    makeZone("AAA-younger-first-in-order", nullptr);  // a zone without placeholder never matches
    auto older = makeZone("ZZZ-older", kAda);
    // Puts sixty seconds between the two placeholders for the same user; without this step neither
    // would be the older one.
    clock_->advance(60);
    auto younger = makeZone("MMM-younger", kAda);
    makeZone("BOB", kBob);
    LogCapture log;
    auto [zone, error] = search(privateDB_, kAda);
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(zone->zoneID(), older);
    EXPECT_EQ(PVDUserToZoneMap().at(kAda), older);
    EXPECT_TRUE(log.contains(
        "There are duplicate recordZones found with the same account, selecting the one created "
        "first"));
    // The younger zone may still exist when the search answers, so its removal is polled for.
    ASSERT_TRUE(eventually([&] {
        auto names = zoneNames();
        return std::find(names.begin(), names.end(), younger.zoneName()) == names.end();
    }));
    // The list is read again to show that the deletion hit just the duplicate: the winner and the
    // other user's zone are still there.
    auto names = zoneNames();
    EXPECT_NE(std::find(names.begin(), names.end(), older.zoneName()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "BOB"), names.end());
}

TEST_F(CloudZones, OnePlaceholderTimingOutFailsTheWholeSearch) {
    makeZone("A-match", kAda);
    auto slow = makeZone("B-slow", kBob);
    // Code 0 with hold set keeps the fetch pending instead of failing it, and the zone name limits
    // this to B-slow, so the placeholder of A-match can still be read.
    addFault("fetchRecords", 0, slow.zoneName(), 0, /*hold=*/true);
    // search() can't be used here: it would block this thread, which has to move the clock for the
    // timeout to happen.
    Waiter<ZoneAnswer> w;
    fetchRecordZoneFor(privateDB_, kHome, kAda, nullptr, [&](CRRecordZonePtr z, FKErrorPtr e) {
        w.set({z, e});
    });
    // The fetch must be pending before the clock moves. If the clock were advanced first, the wait
    // could begin afterwards and count its full length from the later time.
    ASSERT_TRUE(eventually([] { return CirrakTesting::heldOperationCount() > 0; }));
    clock_->advance(PVMaxWaitInSecondsForFetchDataFromCirrak);
    auto r = w.get();
    ASSERT_TRUE(r);
    // A-match does name this user, but one unread placeholder is enough to withhold the zone, and
    // the map stays empty as well.
    EXPECT_EQ(r->first, nullptr);
    ASSERT_NE(r->second, nullptr);
    EXPECT_EQ(r->second->domain(), PVCirrakErrorDomain);
    EXPECT_EQ(r->second->code(), 10);
    EXPECT_TRUE(PVDUserToZoneMap().empty());
}

TEST_F(CloudZones, NewZoneWhosePlaceholderCannotBeSavedIsDeletedAgain) {
    // The rule covers record changes, not zone changes, so the zone itself is created and the step
    // after it fails. The caller gets the error of that record save.
    addFault("modifyRecords", CRErrorServerRejectedRequest);
    auto [zone, error] = search(privateDB_, kAda, /*create=*/true);
    EXPECT_EQ(zone, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), CRErrorServerRejectedRequest);
    // The removal of the half-made zone may finish after the answer, hence the polling.
    EXPECT_TRUE(eventually([&] { return zoneNames().empty(); }));
}

TEST_F(CloudZones, ListingErrorWithIdentityLossStartsRecoveryForEachZone) {
    auto lost = makeZone("LOST", kAda);
    ASSERT_TRUE(CirrakTesting::loseIdentity(account_));
    auto [zone, error] = search(privateDB_, kAda);
    EXPECT_EQ(zone, nullptr);
    ASSERT_TRUE(CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity));
    // The refresh request may come later than the search's answer. refreshList() copies the list
    // under the environment's lock, so polling doesn't race with the recovery thread.
    ASSERT_TRUE(eventually([&] { return !environment_->refreshList().empty(); }));
    EXPECT_EQ(environment_->refreshList().front(),
              std::make_pair(PVDDataRefreshReasonCirrakDugrelIdentityLoss, 90.0));
}

TEST_F(CloudZones, ArgumentChecksAnswerInvalidArgumentsWithoutAnOperation) {
    LogCapture log;
    std::vector<std::pair<const char*, Waiter<FKErrorPtr>*>> answers;
    Waiter<FKErrorPtr> a, b, c, d, e, f;
    fetchRecordWithID(privateDB_, std::nullopt, nullptr,
                      [&](CRRecordPtr, FKErrorPtr x) { a.set(x); });
    fetchRecordWithIDS(privateDB_, {}, nullptr, [&](auto, FKErrorPtr x) { b.set(x); });
    saveRecord(privateDB_, nullptr, nullptr, [&](CRRecordPtr, FKErrorPtr x) { c.set(x); });
    deleteRecordWithID(privateDB_, std::nullopt, false, nullptr, [&](bool ok, FKErrorPtr x) {
        EXPECT_FALSE(ok);
        d.set(x);
    });
    // With both lists empty the answer carries no lists at all, rather than two empty ones.
    modifyCRRecordWithRecordsToSave(privateDB_, {}, {}, false, "", nullptr,
                                    [&](auto saved, auto deleted, FKErrorPtr x) {
                                        EXPECT_FALSE(saved.has_value());
                                        EXPECT_FALSE(deleted.has_value());
                                        e.set(x);
                                    });
    _saveRecordZone(privateDB_, nullptr, "", nullptr,
                    [&](CRRecordZonePtr, FKErrorPtr x) { f.set(x); });
    // Each answer is checked twice, first that it arrived and then that it holds an error, before
    // its domain and code are read.
    for (auto* w : {&a, &b, &c, &d, &e, &f}) {
        auto x = w->get();
        ASSERT_TRUE(x && *x);
        EXPECT_EQ((*x)->domain(), CRErrorDomain);
        EXPECT_EQ((*x)->code(), 12);
    }
    for (const char* line :
         {"Failed to fetch records - NIL CRRecordID", "Failed to fetch records - NIL CRRecordIDS",
          "Failed to save record - NIL CRRecord", "Failed to delete record - NIL CRRecordID",
          "Failed to modify records, no records specified",
          "Failed to save recordZone - NIL CRRecordZone"})
        EXPECT_TRUE(log.contains(line)) << line;
    // No call went out.
    for (const auto& call :
         journalOfUnnamedCalls({"fetchRecords", "modifyRecords", "modifyRecordZones"}))
        ADD_FAILURE() << call.kind << " scope " << call.scope;
}

TEST_F(CloudZones, OperationsRunAtTheQualityOfServiceTheOptionsAsk) {
    // The account is part of the name, so journalNaming() picks out this test's calls even while
    // other work writes to the journal.
    auto zone = makeZone("QOS-" + account_, kAda);
    CirrakTesting::clearJournal();
    Waiter<int> done1, done2;
    fetchRecordWithID(privateDB_, CRRecordID("x", zone), options(false, true),
                      [&](CRRecordPtr, FKErrorPtr) { done1.set(1); });
    // Waiting for the first fetch before starting the second fixes the order of the two journal
    // entries. The record "x" was never saved; only completion matters, so the result is ignored.
    ASSERT_TRUE(done1.get());
    fetchRecordWithID(privateDB_, CRRecordID("x", zone), nullptr,
                      [&](CRRecordPtr, FKErrorPtr) { done2.set(1); });
    ASSERT_TRUE(done2.get());
    std::vector<int64_t> qos;
    for (const auto& entry : journalNaming(zone.zoneName()))
        if (entry.kind == "fetchRecords") qos.push_back(entry.qos);
    // The user-initiated fetch comes first with 25, and the one without options second with 17.
    EXPECT_EQ(qos, (std::vector<int64_t>{25, 17}));
}

TEST_F(CloudZones, DeletingMarksTheParticipantOnlyWhenAsked) {
    auto zone = makeZone("DELETING-" + account_, kAda);
    auto record = serviceRecord(zone, kSpotify, kAda);
    ASSERT_EQ(save({record}), nullptr);
    CirrakTesting::clearJournal();
    Waiter<std::pair<bool, FKErrorPtr>> w;
    deleteRecord(privateDB_, record->recordID(), nullptr, [&](bool ok, FKErrorPtr e) {
        w.set({ok, e});
    });
    auto r = w.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_EQ(r->second, nullptr);
    auto journal = journalNaming(zone.zoneName());
    // The delete must be a single record change, with no extra call before or after it.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, "modifyRecords");
    EXPECT_EQ(journal[0].flags.find("markAsParticipantNeedsNewInvitationToken"), std::string::npos);
}

TEST_F(CloudZones, SubscriptionIsSavedOnlyWhenMissingAndNotAfterANetworkError) {
    const std::string id = "com.korvane.pvd.privateDatabaseSubscription";
    struct Case {
        const char* name;
        // Zero adds no fault rule, so the fetch reaches the server normally.
        int64_t fetchFault;
        bool expected;
        size_t saves;
    };
    // Missing (the fetch answers a partial failure with no such item): saved; present: kept;
    // a network failure: false and nothing saved.
    const Case cases[] = {{"missing", 0, true, 1},
                          {"present", 0, true, 0},
                          {"network failure", CRErrorNetworkFailure, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rule of an earlier row, so each row runs with its own fault or none.
        CirrakTesting::removeFaultRules();
        if (c.fetchFault) addFault("fetchSubscriptions", c.fetchFault);
        CirrakTesting::clearJournal();
        Waiter<std::pair<bool, FKErrorPtr>> w;
        addSubscriptionForDatabaseWithIdentifier(privateDB_, id, [&](bool ok, FKErrorPtr e) {
            w.set({ok, e});
        });
        auto r = w.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->first, c.expected);
        EXPECT_EQ(journalCount("modifySubscriptions"), c.saves);
        // Only this call's operations: work another test left running may still reach the
        // journal.
        for (const auto& e : CirrakTesting::journal())
            if (e.kind == "fetchSubscriptions" || e.kind == "modifySubscriptions") {
                // The call takes no options, and both of its operations run at the same 17 that a
                // fetch without options gets.
                EXPECT_EQ(e.qos, 17) << e.kind;
            }
    }
}
