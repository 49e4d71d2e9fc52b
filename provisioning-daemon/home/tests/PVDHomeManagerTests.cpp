/*
 * Runs the home manager against a fixture store and checks what it tells its delegates and
 * waiters, which refreshes it requests and what it writes to the settings caches. A typical test
 * starts a manager on a fixture, edits its own copy of the store state, loads that copy with
 * store() and compares the results. Because store() loads the complete state, edits made to one
 * copy add up from step to step. Several tests drain pending work before checking, above all where
 * they expect that nothing happened.
 */
#include <atomic>

#include "HomeTestSupport.h"
#include "system/LogTesting.h"

using namespace home_test;

TEST_F(HomeTest, HomeDataIsReadyOnlyAfterTheFirstReadyStatusAndStartsOnce) {
    // The capture has to exist before the manager starts, otherwise the start of the lookup
    // interval could be missed when the records are counted below.
    LogCapture capture;
    // Passing false skips the wait for home data, which would fail here because the store is not
    // ready yet.
    start(fixture(0x10), false);
    EXPECT_FALSE(manager_->currentHome()) << "status bit 0x10: not ready";
    EXPECT_FALSE(manager_->allHomes());
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    std::shared_ptr<DVHome> awaited;
    // Queued before readiness, so the answer may come on another thread; the mutex and condition
    // variable guard the captured locals.
    manager_->awaitCurrentHomeWithCompletion([&](std::shared_ptr<DVHome> h) {
        std::lock_guard<std::mutex> lock(mu);
        awaited = h;
        answered = true;
        cv.notify_all();
    });
    EXPECT_TRUE(refreshes().empty());

    store(fixture(0x02));  // only bit 0x02: ready
    ASSERT_TRUE(waiter_->wait());
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; }));
    }
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->uniqueIdentifier(), U(kHome));
    EXPECT_EQ(manager_->currentHome(), awaited);
    EXPECT_EQ(refreshes(), std::vector<std::string>{"refresh DomvarInitialized"});

    // Later ready reports neither start again nor tell the delegates again.
    store(fixture(0));
    store(fixture(0x02));
    // Draining first gives the two later reports time to take effect, so an unchanged refresh list
    // and call count mean they were ignored.
    DomvarTesting::drain();
    EXPECT_EQ(refreshes(), std::vector<std::string>{"refresh DomvarInitialized"});
    EXPECT_EQ(waiter_->calls, 1);

    size_t opened = 0;
    for (const auto& r : capture.records())
        if (r.isSignpost && r.signpostName == "LookupHomes" &&
            r.signpostType == OS_SIGNPOST_INTERVAL_BEGIN)
            ++opened;
    EXPECT_EQ(opened, 1u) << "the lookup interval opens once";

    // After readiness a waiter is answered at once, on the caller's thread.
    std::thread::id caller = std::this_thread::get_id(), answeredOn;
    // answeredOn starts as the id of no thread, so the comparison also fails if the completion has
    // not run by the time the call returns.
    manager_->awaitCurrentHomeWithCompletion(
        [&](std::shared_ptr<DVHome>) { answeredOn = std::this_thread::get_id(); });
    EXPECT_EQ(answeredOn, caller);
}

TEST_F(HomeTest, ADelegateAddedAfterHomeDataIsCompleteIsToldOnce) {
    start(fixture());
    auto late = std::make_shared<SyncWaiter>();
    manager_->addDelegate(late);
    ASSERT_TRUE(late->wait()) << "home data was complete before it registered";
    ASSERT_TRUE(late->lastHome);
    EXPECT_EQ(late->lastHome->uniqueIdentifier(), U(kHome));

    // Adding it again tells it nothing more; a later delegate is told on its own.
    manager_->addDelegate(late);
    auto later = std::make_shared<SyncWaiter>();
    manager_->addDelegate(later);
    // Waiting for the later delegate first gives a repeated notification to the earlier one a
    // chance to show up in its call count.
    ASSERT_TRUE(later->wait());
    std::lock_guard<std::mutex> lock(late->mu);
    EXPECT_EQ(late->calls, 1);
    EXPECT_EQ(waiter_->calls, 1);
}

TEST_F(HomeTest, WaitersHearBackWhenTheCurrentAccessoryIsNoSpeaker) {
    auto s = fixture();
    // The lamp has category Other, so the current accessory belongs to the home but is not a
    // speaker.
    s.currentAccessory = U(kLamp);
    start(s, false);
    std::atomic<bool> answered{false};
    std::atomic<bool> gotHome{true};
    manager_->awaitCurrentHomeWithCompletion([&](std::shared_ptr<DVHome> h) {
        gotHome = h != nullptr;
        answered = true;
    });
    // Ready already: the lamp's home answers at once. On a device without a speaker the waiters
    // queued before readiness are answered by the first start.
    EXPECT_TRUE(eventually([&] { return answered.load(); }));

    auto notReady = fixture(0x10);
    notReady.currentAccessory = U(kLamp);
    // This replaces the manager and the waiter, so the call count checked below belongs to the
    // second start only.
    start(notReady, false);
    answered = false;
    manager_->awaitCurrentHomeWithCompletion([&](std::shared_ptr<DVHome> h) {
        gotHome = h != nullptr;
        answered = true;
    });
    auto ready = fixture(0);
    ready.currentAccessory = U(kLamp);
    store(ready);
    EXPECT_TRUE(eventually([&] { return answered.load(); }));
    EXPECT_EQ(waiter_->calls, 0) << "the delegates are not told";
    EXPECT_TRUE(settings()->objectForKey("AccessoryHomeIDKey").isNone()) << "no cache is filled";
}

TEST_F(HomeTest, HomeEventsRefreshTheRecordsAfterTheFirstStart) {
    start(fixture());
    // Drops the refresh recorded by the first start, leaving only those caused by home events.
    runs_.clear();
    struct Case {
        const char* what;
        std::function<void(domvar::StoreState&)> change;
        std::vector<std::string> refreshes;
    };
    // One state runs through all the cases, so their order matters. The homes go from two to three
    // when New is added, back to two when it is popped, and to one when Cabin is removed for good.
    // Home stays at index 0 for the multi-user cases.
    auto s = fixture();
    for (const Case& c : std::vector<Case>{
             {"home added",
              [](domvar::StoreState& st) {
                  st.homes.push_back(
                      domvar::HomeRecord{FKUUID::UUID(), "New", false, std::nullopt, {}, {}});
              },
              {"refresh HomeAdded"}},
             {"home removed, not for good",
              [](domvar::StoreState& st) { st.homes.pop_back(); },
              {}},
             {"home removed for good",
              [](domvar::StoreState& st) {
                  // The id has to be read before pop_back destroys the record. Listing it here is
                  // what separates this case from the previous removal, which expects no refresh.
                  st.removedPermanently.push_back(st.homes.back().id);
                  st.homes.pop_back();
              },
              {"refresh HomeRemoved"}},
             {"multi-user enabled",
              [](domvar::StoreState& st) { st.homes[0].multiUserEnabled = true; },
              {"refresh MultiUserEnabled"}},
             {"multi-user disabled",
              [](domvar::StoreState& st) { st.homes[0].multiUserEnabled = false; },
              {}},
         }) {
        SCOPED_TRACE(c.what);
        runs_.clear();
        c.change(s);
        store(s);
        DomvarTesting::drain();
        EXPECT_EQ(refreshes(), c.refreshes);
    }
}

// Follows the fixture into each cache. Ada owns the home, is the speaker's preferred user and has
// both settings on. Bob has no settings and an empty accessory list, so he appears as false in
// both allow maps and keeps an empty array in the listening map instead of being left out.
TEST_F(HomeTest, TheFirstStartFillsTheSettingsCaches) {
    start(fixture());
    EXPECT_EQ(settings()->objectForKey("AccessoryOwnerHomeUserID"), FKValue(kAda));
    EXPECT_EQ(settings()->objectForKey("AccessoryHomeIDKey"), FKValue(kHome));
    EXPECT_EQ(settings()->objectForKey("AccessoryUsersInAccessoryHome"),
              FKValue(FKArray{FKValue(kAda), FKValue(kBob)}));
    EXPECT_EQ(settings()->objectForKey("AccessoryPrimaryUserHomeUserID"), FKValue(kAda));
    EXPECT_EQ(settings()->objectForKey("HomeAllowMelvraAccountUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(true)}, {kBob, FKValue(false)}}));
    EXPECT_EQ(settings()->objectForKey("HomeAllowExplicitContentUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(true)}, {kBob, FKValue(false)}}));
    // This speaker, one endpoint and an ordinary accessory: the lamp is not listed.
    EXPECT_EQ(
        settings()->objectForKey("HomeUpdateListeningHistoryUserIDMap"),
        FKValue(FKDictionary{
            {kAda, FKValue(FKArray{FKValue("CurrentAccessoryIdentifierKey"), FKValue(kEndpoint)})},
            {kBob, FKValue(FKArray{})}}));
    EXPECT_EQ(manager_->homeOwnerUniqueIdentifier(), U(kAda));
    EXPECT_EQ(manager_->getHomeForUserIdentifier(U(kBob))->uniqueIdentifier(), U(kHome));
    // Asking without a user finds no home.
    EXPECT_FALSE(manager_->getHomeForUserIdentifier(std::nullopt));
}

TEST_F(HomeTest, UserAndSettingCallbacksKeepTheCachesCurrent) {
    start(fixture());
    auto s = fixture();
    // A user added to another home changes no record.
    s.homes[1].users.push_back({FKUUID::UUID(), "Guest", {}, std::nullopt});
    store(s);
    EXPECT_EQ(settings()->objectForKey("AccessoryUsersInAccessoryHome").count(), 2u);

    // Removing one of two users rewrites the allow map to the other.
    s.homes[0].users.pop_back();
    store(s);
    EXPECT_EQ(settings()->objectForKey("HomeAllowMelvraAccountUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(true)}}));
    EXPECT_EQ(settings()->objectForKey("AccessoryUsersInAccessoryHome"),
              FKValue(FKArray{FKValue(kAda)}));

    // An explicit-content change while home media settings are off leaves its map alone.
    enableHomeMediaSettings(false);
    // Both settings turn false in the same load, so the two maps show the difference: explicit
    // content keeps its old true, while the account map moves to false.
    s.homes[0].users[0].settings[allowExplicitContentSettingsKeyPath] = FKValue(false);
    s.homes[0].users[0].settings[allowMelvraAccountSettingsKeyPath] = FKValue(false);
    store(s);
    EXPECT_EQ(settings()->objectForKey("HomeAllowExplicitContentUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(true)}}));
    EXPECT_EQ(settings()->objectForKey("HomeAllowMelvraAccountUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(false)}}));
    enableHomeMediaSettings(true);

    // A speaker whose preferred user is cleared loses the user and keeps the new type.
    s.homes[0].accessories[0].preferredMediaUser.reset();
    s.homes[0].accessories[0].preferredUserSelectionType = 0;
    store(s);
    EXPECT_TRUE(settings()->objectForKey("AccessoryPrimaryUserHomeUserID").isNone());
    EXPECT_EQ(settings()->objectForKey("AccessoryPrimaryUserType"), FKValue(0));
}

TEST_F(HomeTest, AnEndpointActivatedBeforeItsAccessoryIsPickedUpLater) {
    auto s = fixture();
    // Removes index 1, the endpoint, leaving the speaker and the lamp.
    s.homes[0].accessories.erase(s.homes[0].accessories.begin() +
                                 1);  // the endpoint is not known yet
    start(s);
    // The endpoint is now active without a matching accessory record, so the manager can only hold
    // its id as pending.
    s.endpoints.push_back(U(kEndpoint));
    store(s);
    DomvarTesting::drain();
    EXPECT_EQ(manager_->pendingAccessoryIDs(), std::set<FKUUID>{U(kEndpoint)});
    // Once the record arrives, the pending set empties and the endpoint is mapped to its preferred
    // user, Bob.
    s.homes[0].accessories.push_back(
        {U(kEndpoint), "Endpoint", domvar::AccessoryCategory::Endpoint, U(kBob), 1});
    store(s);
    DomvarTesting::drain();
    EXPECT_TRUE(manager_->pendingAccessoryIDs().empty());
    EXPECT_EQ(settings()->objectForKey("EndpointPrimaryUser"),
              FKValue(FKDictionary{{kEndpoint, FKValue(kBob)}}));

    // Deactivated: its entry goes.
    s.endpoints.clear();
    store(s);
    DomvarTesting::drain();
    // The map itself stays behind as an empty dictionary; only the endpoint's entry is removed.
    EXPECT_EQ(settings()->objectForKey("EndpointPrimaryUser"), FKValue(FKDictionary{}));
}

// Each update adds one entry to a shared map. If two threads read the same old map and both wrote
// it back, one entry would vanish, so all 32 must be present at the end.
TEST_F(HomeTest, ConcurrentUpdatesOfOneRecordKeepEveryEntry) {
    start(fixture());
    auto home = manager_->currentHome();
    auto settingsObject = home->userWithIdentifier(U(kAda))->userSettingsForHome(home)->settings();
    std::vector<FKUUID> users(32);
    // Fresh ids that are not in the fixture, so each entry found at the end must come from these
    // updates.
    for (auto& u : users) u = FKUUID::UUID();
    std::vector<std::thread> threads;
    for (const auto& u : users)
        threads.emplace_back([&, u] {
            manager_->settingsDidUpdateForIdentifier(settingsObject, u,
                                                     allowMelvraAccountSettingsKeyPath);
        });
    for (auto& t : threads) t.join();
    auto map = settings()->dictionaryForKey("HomeAllowMelvraAccountUserIDMap");
    ASSERT_TRUE(map);
    for (const auto& u : users) EXPECT_EQ(map->count(u.UUIDString()), 1u) << u.UUIDString();
}

TEST_F(HomeTest, AnInvitationThatCannotBeAcceptedIsDeclined) {
    start(fixture());
    FKErrorPtr e;
    domvar::InvitationRecord r{FKUUID::UUID(), "iCloud.com.korvane.provisad", U(kHome),
                               domvar::InvitationState::Pending};
    // The secret is stored before the invitation is added, so the token is already there when the
    // record becomes visible.
    ASSERT_TRUE(domvar::writeSecret(r.id, "token", FKData{'s'}, &e));
    ASSERT_TRUE(domvar::modifyStore(
        [&](domvar::StoreState& st) {
            st.invitations.push_back(r);
            return true;
        },
        &e));
    // The invitation is already pending when the manager registers, so registering must also deal
    // with invitations that arrived earlier.
    manager_->registerToAcceptCloudSharesForContainers({"iCloud.com.korvane.provisad"});
    // The decline is not awaited, so the store is read again until the state changes. A failed
    // read counts as not yet.
    EXPECT_TRUE(eventually([&] {
        auto st = domvar::readStore(nullptr);
        return st && st->invitations.size() == 1 &&
               st->invitations[0].state == domvar::InvitationState::Declined;
    }));
    EXPECT_TRUE(
        DomvarTesting::journalContains("registerForContainerIDs iCloud.com.korvane.provisad"));
}
