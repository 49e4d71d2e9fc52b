/*
 * These tests run a PLVHomeManager over test stores of homes and accessory settings and check what
 * it tells its delegate, what it logs and what it keeps pending. A test loads a store as JSON text
 * and asks for a reload; the manager's reactions then arrive as text lines in a recorder that is
 * locked, because callbacks may come from other threads. The fixture brings the manager to a
 * settled state with the speaker as current accessory and empties the recorder, so each test sees
 * only what it caused itself. One test puts a settings manager on top and reads the cached
 * defaults, and the last one builds its own manager under a manual clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

#include "domvar/DVAccessorySettingsTesting.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "home/PLVHomeManager.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "provisa/MediaServiceConfigurationTesting.h"
#include "provisa/ProvisaConstants.h"
#include "settings/PLVDefaultsManager.h"
#include "settings/PLVSettingsManager.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

namespace {

// The first group of an id tells its kind: C for the home, A for the user, B for accessories.
// kLateEndpoint is in the home only when a test asks for it.
constexpr const char* kHome = "CCCCCCCC-0000-0000-0000-000000000001";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
constexpr const char* kEndpoint = "BBBBBBBB-0000-0000-0000-000000000002";
constexpr const char* kLateEndpoint = "BBBBBBBB-0000-0000-0000-000000000003";

// The parse result is dereferenced unchecked, so pass only well-formed UUID strings such as the
// constants above.
FKUUID U(const char* s) {
    return *FKUUID::initWithUUIDString(s);
}

// The store: the speaker (current accessory), an endpoint accessory, optionally a late endpoint
// accessory, and the active voice endpoints.
std::string store(bool withLateEndpoint, const std::vector<const char*>& active = {}) {
    // The accessory list and the active endpoints are built independently, so an endpoint can be
    // active without being in the home. For example, store(false, {kLateEndpoint}) names an active
    // endpoint that the home's accessories lack, which is the case the pending test needs.
    std::string accessories = std::string(R"([{"id": ")") + kSpeaker +
                              R"(", "name": "Speaker", "category": "speaker"}, {"id": ")" +
                              kEndpoint + R"(", "name": "Endpoint", "category": "endpoint"})";
    if (withLateEndpoint)
        accessories += std::string(R"(, {"id": ")") + kLateEndpoint +
                       R"(", "name": "Late", "category": "endpoint"})";
    accessories += "]";
    std::string endpoints = "[";
    for (size_t i = 0; i < active.size(); ++i)
        endpoints += std::string(i ? ", " : "") + "\"" + active[i] + "\"";
    endpoints += "]";
    return std::string(R"({"status": 0, "endpoints": )") + endpoints +
           R"(, "currentAccessory": ")" + kSpeaker + R"(", "currentUser": ")" + kAda +
           R"(", "homes": [{"id": ")" + kHome + R"(", "name": "Home", "owner": ")" + kAda +
           R"(", "users": [{"id": ")" + kAda + R"(", "name": "Ada"}], "accessories": )" +
           accessories + "}]}";
}

// Records the delegate calls and lets a test wait for them.
class Recorder : public PLVHomeManagerDelegate {
  public:
    void homeManagerDidUpdateHomeAccessorySetting(
        PLVHomeManaging&, const std::shared_ptr<DVAccessorySettings>& s) override {
        put(std::string("accessorySetting ") + (s->isAllowExplicitContentEnabled() ? "1" : "0"));
    }
    void homeManagerDidLoadHomes(PLVHomeManaging&) override { put("loadedHomes"); }
    void homeManagerDidAddVeskEndpoint(PLVHomeManaging&, const std::optional<FKUUID>& id,
                                       const std::optional<DVSettingList>& settings) override {
        // The number is the count of settings. Absent settings and an empty list both give 0, so a
        // line ending in 0 does not tell them apart.
        put("addEndpoint " + id->UUIDString() + " " +
            std::to_string(settings ? settings->size() : 0));
    }
    void homeManagerDidRemoveVeskEndpoint(PLVHomeManaging&,
                                          const std::optional<FKUUID>& id) override {
        put("removeEndpoint " + id->UUIDString());
    }
    void homeManagerDidUpdateSettings(PLVHomeManaging&,
                                      const std::optional<DVSettingList>& settings,
                                      const std::optional<FKUUID>& id) override {
        put("updateSettings " + id->UUIDString() + " " + std::to_string(settings->size()));
    }

    // Matches a whole line, whether it was recorded before the call or arrives during it, and
    // gives false after ten seconds. A match is not consumed: waiting again for the same text
    // succeeds at once unless clear() ran in between.
    bool waitFor(const std::string& line) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }
    // Returns a copy made under the lock, so a test can compare it while callbacks go on adding
    // lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

  private:
    void put(std::string line) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

class HomeManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both stores are reset and filled before the hub and the manager are created, so that
        // start-up finds one home, the speaker and its settings. The endpoint has explicit content
        // on and the speaker has it off, each as a single setting; that is where the later
        // expected lines "accessorySetting 0" and "addEndpoint ... 1" get their numbers.
        DomvarTesting::reset();
        DVAccessorySettingsTesting::reset();
        ASSERT_TRUE(DomvarTesting::loadFixture(store(false)));
        ASSERT_TRUE(DVAccessorySettingsTesting::loadSettings(
            std::string(R"({")") + kEndpoint +
            R"(": {"root.mediaServices.allowExplicitContent": true},
                "BBBBBBBB-0000-0000-0000-000000000001": {"root.mediaServices.allowExplicitContent": false}})"));
        hub_ = PVDomvarhubManager::create();
        manager_ = PLVHomeManager::create(hub_);
        recorder_ = std::make_shared<Recorder>();
        manager_->setDelegate(recorder_);
        ASSERT_TRUE(manager_->getCurrentAccessory());
        // The start-up status callback tells the delegate the current accessory's settings.
        DomvarTesting::drain();
        // Drops the lines of start-up; tests that compare the whole recording depend on starting
        // from nothing.
        recorder_->clear();
    }
    void TearDown() override {
        // Delegates are detached first and callbacks already under way drained next, so that none
        // reaches this test's manager while the stores are being reset.
        for (const char* id : {kSpeaker, kEndpoint, kLateEndpoint})
            DVAccessorySettings::forAccessory(U(id))->setDelegate({});
        DVAccessorySettingsTesting::drain();
        DomvarTesting::reset();
        DVAccessorySettingsTesting::reset();
    }
    // Waits until the pending clean-up of the high-priority queue has run.
    bool waitPendingEmpty() {
        // The global queue is concurrent, so an empty synchronous block does not prove that
        // earlier blocks have finished. Hence the repeated rounds: each one checks the pending
        // set, delivers settings callbacks and gives the queue another turn. After 1000 rounds the
        // last state is the answer.
        for (int i = 0; i < 1000; ++i) {
            if (manager_->pendingAccessoryIDs().empty()) return true;
            DVAccessorySettingsTesting::drain();
            dispatch_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [] {});
        }
        return manager_->pendingAccessoryIDs().empty();
    }

    // Declared first so that it exists before the hub and the manager and is destroyed after the
    // fixture's references to them.
    FKTemporaryDeviceRoot root_{"plavorad-home"};
    std::shared_ptr<PVDomvarhubManager> hub_;
    std::shared_ptr<PLVHomeManager> manager_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(HomeManagerTest, LoadsHomesOnceAndAnswersLaterWaitersAtOnce) {
    LogCapture log;
    // The callback shares ownership of the promise, so the promise stays valid however late the
    // answer comes. Taking the future after the call is fine, since a promise keeps a value set
    // earlier.
    auto done = std::make_shared<std::promise<size_t>>();
    manager_->loadHomes(
        [done](std::vector<std::shared_ptr<DVHome>> homes) { done->set_value(homes.size()); });
    auto f = done->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), 1u);
    EXPECT_TRUE(log.contains("Homes Already Loaded"));
    EXPECT_EQ(manager_->getCurrentHome()->uniqueIdentifier(), U(kHome));
    // The home stays the same and only the active endpoint list changes, so the id expected below
    // can come only from the reload.
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false, {kEndpoint})));
    DomvarTesting::reloadNow();
    EXPECT_EQ(manager_->activeEndpointAccessoryIDs(), std::vector<FKUUID>{U(kEndpoint)});
    EXPECT_TRUE(manager_->dataSource());
}

TEST_F(HomeManagerTest, HubEndpointGetsSubscribedAndFetched) {
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false, {kEndpoint})));
    DomvarTesting::reloadNow();
    ASSERT_TRUE(recorder_->waitFor(std::string("addEndpoint ") + kEndpoint + " 1"));
    auto journal = DVAccessorySettingsTesting::journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(),
                        std::string("subscribe ") + kHome + " " + kEndpoint + " 1"),
              journal.end());
    // The accessory remains in the home here; its disappearance from the active list alone must
    // cause the removal.
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false)));
    DomvarTesting::reloadNow();
    EXPECT_TRUE(recorder_->waitFor(std::string("removeEndpoint ") + kEndpoint));
}

TEST_F(HomeManagerTest, EndpointUnknownToTheHomeIsPendingUntilItsAccessoryArrives) {
    LogCapture log;
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false, {kLateEndpoint})));
    DomvarTesting::reloadNow();
    EXPECT_TRUE(log.containsFragment("Accessory for endpoint "));
    EXPECT_EQ(manager_->pendingAccessoryIDs(), std::set<FKUUID>{U(kLateEndpoint)});

    // A failed attempt leaves it pending, yet the fetched settings still reach the delegate.
    DVAccessorySettingsTesting::failCall("subscribe", FKError::errorWithDomain("DVErrorDomain", 3));
    ASSERT_TRUE(DomvarTesting::loadFixture(store(true, {kLateEndpoint})));
    DomvarTesting::reloadNow();
    ASSERT_TRUE(recorder_->waitFor(std::string("addEndpoint ") + kLateEndpoint + " 0"));
    // The addEndpoint line shows only that the fetch was answered, not the subscription, so
    // remaining callbacks are drained before the log and the pending set are checked.
    DVAccessorySettingsTesting::drain();
    dispatch_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [] {});
    EXPECT_TRUE(log.containsFragment("Error adding subscription for Vesk endpoint accessory"));
    EXPECT_EQ(manager_->pendingAccessoryIDs().size(), 1u);

    // The next endpoint accessory added to the home retries it; success removes it.
    DVAccessorySettingsTesting::reset();
    // The retry hangs on an accessory being added. The late accessory is already in the home, so
    // it is taken out and put back; loading the same store again would add nothing.
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false, {kLateEndpoint})));
    DomvarTesting::reloadNow();
    ASSERT_TRUE(DomvarTesting::loadFixture(store(true, {kLateEndpoint})));
    DomvarTesting::reloadNow();
    EXPECT_TRUE(waitPendingEmpty());
}

TEST_F(HomeManagerTest, AccessorySettingCallbacksReachTheDelegateOnlyForTheCurrentAccessory) {
    LogCapture log;
    // Four changes are posted and only the last may reach the recorder: the endpoint without the
    // manager as delegate, the endpoint with it, the speaker with another key path, then the
    // speaker with the right one. Comparing the entire recording proves that the first three added
    // nothing. It is read without waiting, so the test relies on posts calling back before they
    // return.
    DVAccessorySettingsTesting::postKeyPathChange(U(kEndpoint),
                                                  allowExplicitContentSettingsKeyPath);
    // Only the current accessory's settings object has the manager as its delegate.
    DVAccessorySettings::forAccessory(U(kEndpoint))->setDelegate(manager_);
    DVAccessorySettingsTesting::postKeyPathChange(U(kEndpoint),
                                                  allowExplicitContentSettingsKeyPath);
    EXPECT_TRUE(log.contains("Setting did not update for currentAccessory"));
    DVAccessorySettingsTesting::postKeyPathChange(U(kSpeaker), "root.mediaServices.other");
    DVAccessorySettingsTesting::postKeyPathChange(U(kSpeaker), allowExplicitContentSettingsKeyPath);
    EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"accessorySetting 0"});
}

TEST_F(HomeManagerTest, DataSourceUpdatesAreCheckedBeforeTheyReachTheDelegate) {
    LogCapture log;
    // An empty list counts as missing settings, just as an absent id counts as missing. The third
    // update has both and must get through; waiting for it before reading the log relies on
    // updates being handled in the order posted.
    DVAccessorySettingsTesting::postSettingsUpdate(U(kEndpoint), DVSettingList{});
    DVAccessorySettingsTesting::postSettingsUpdate(std::nullopt,
                                                   domvar::readAccessorySettings(U(kEndpoint)));
    DVAccessorySettingsTesting::postSettingsUpdate(U(kEndpoint),
                                                   domvar::readAccessorySettings(U(kEndpoint)));
    ASSERT_TRUE(recorder_->waitFor(std::string("updateSettings ") + kEndpoint + " 1"));
    EXPECT_TRUE(log.containsFragment("Received Nil settings"));
    EXPECT_TRUE(log.containsFragment("Received Nil accessoryIdentifier"));
    // Another data source's callback is refused.
    manager_->accessorySettingsDataSourceDidReceiveSettingsUpdates(
        DVAccessorySettingsDataSource::create(), U(kEndpoint),
        domvar::readAccessorySettings(U(kEndpoint)));
    EXPECT_TRUE(log.contains("Received callback on unrecognized datasource"));
}

TEST_F(HomeManagerTest, FetchEndpointSettingsAnswersNothingOnMissingAccessoryOrError) {
    LogCapture log;
    // Turns the callback into a blocking call. An empty optional means no answer, which differs
    // from an empty settings list: the latter would make EXPECT_FALSE fail.
    auto fetch = [&](std::optional<FKUUID> id) {
        auto p = std::make_shared<std::promise<std::optional<DVSettingList>>>();
        manager_->fetchEndpointSettings(id,
                                        [p](std::optional<DVSettingList> s) { p->set_value(s); });
        auto f = p->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    };
    EXPECT_FALSE(fetch(std::nullopt));
    EXPECT_TRUE(log.contains("fetchEndpointSettings Nil accessoryID passed"));
    auto ok = fetch(U(kEndpoint));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
    // Uses the id that has just succeeded, so the armed error is the only difference between the
    // two fetches.
    DVAccessorySettingsTesting::failCall("fetch", FKError::errorWithDomain("DVErrorDomain", 4));
    EXPECT_FALSE(fetch(U(kEndpoint)));
    EXPECT_TRUE(log.containsFragment("Error fetching endpoint settings, "));
}

TEST_F(HomeManagerTest, StatusWithMigrationBitLeavesTheCurrentAccessoryAlone) {
    // The status callback is called directly. 0x10 must leave the recorder empty, while 0x02 makes
    // the manager report the speaker's settings, where explicit content is off, hence the 0.
    manager_->homeManagerDidUpdateStatus(manager_->homeManager(), 0x10);
    EXPECT_TRUE(recorder_->lines().empty());
    manager_->homeManagerDidUpdateStatus(manager_->homeManager(), 0x02);
    EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"accessorySetting 0"});
}

TEST_F(HomeManagerTest, SettingsManagerSeedsAndFollowsTheCurrentAccessoryThroughTheHomeManager) {
    // Loaded before the settings manager is created, because seeding reads these values. The
    // speaker's explicit content goes from the fixture's false to true, so the cached true must
    // stem from this load.
    ASSERT_TRUE(DVAccessorySettingsTesting::loadSettings(
        std::string(R"({")") + kSpeaker +
        R"(": {"root.mediaServices.allowExplicitContent": true,
                        "root.mediaServices.updateListeningHistory": false}})"));
    // A lambda cannot capture a member by itself, so a local copy is taken; it also keeps the home
    // manager alive for as long as the factory is held. Seeding inline lets the defaults be read
    // straight after create, without waiting for a queue.
    auto home = manager_;
    auto settings = PLVSettingsManager::create([home] { return home; }, /*seedInline=*/true);
    auto defaults = PLVDefaultsManager::sharedInstance();
    EXPECT_EQ(defaults->objectForDefault(kAllowExplicitContentDomvarSettingDefaultsKey).asBool(),
              true);
    EXPECT_EQ(defaults->objectForDefault(kUpdateListeningHistoryDomvarSettingDefaultsKey).asBool(),
              false);

    // A change of the current accessory's setting reaches the cache.
    ASSERT_TRUE(DVAccessorySettingsTesting::loadSettings(
        std::string(R"({")") + kSpeaker +
        R"(": {"root.mediaServices.allowExplicitContent": false}, ")" + kEndpoint +
        R"(": {"root.mediaServices.allowExplicitContent": true}})"));
    DVAccessorySettingsTesting::postKeyPathChange(U(kSpeaker), allowExplicitContentSettingsKeyPath);
    EXPECT_EQ(defaults->objectForDefault(kAllowExplicitContentDomvarSettingDefaultsKey).asBool(),
              false);

    // An endpoint reported by the hub lands in the endpoint cache.
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false, {kEndpoint})));
    DomvarTesting::reloadNow();
    // The endpoint has explicit content on while the speaker now has it off, so a true answer
    // cannot be the current accessory's value. The cache is filled through callbacks, hence the
    // polling with a drain in each round.
    bool cached = false;
    for (int i = 0; i < 1000 && !cached; ++i) {
        DVAccessorySettingsTesting::drain();
        cached = PLVSettingsManager::explicitContentSettingForAccessoryID(U(kEndpoint));
    }
    EXPECT_TRUE(cached);
    // The fixture's TearDown does not reset the media service configuration, so the test that
    // creates a settings manager does it here.
    MediaServiceConfigurationTestingReset();
}

// Does not use the fixture, whose SetUp would already have brought in the home list. The clock is
// replaced and delivery held before the manager exists, so its wait starts with no homes and runs
// on manual time.
TEST(HomeManagerWaitTest, CurrentAccessoryBeforeAnyHomeListWaitsAtMostTenSeconds) {
    FKTemporaryDeviceRoot root("plavorad-home");
    DomvarTesting::reset();
    ASSERT_TRUE(DomvarTesting::loadFixture(store(false)));
    ManualClock clock;
    DomvarTesting::holdDelivery();
    auto manager = PLVHomeManager::create(PVDomvarhubManager::create());
    auto answered = dispatch_semaphore_create(0);
    // The call blocks, so it runs on another thread while this one moves the clock. After 9
    // seconds the semaphore must still be unsignalled, which a nonzero result shows; one more
    // second makes 10 and the call must have returned.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [manager, answered] {
        (void)manager->getCurrentAccessory();
        dispatch_semaphore_signal(answered);
    });
    clock.advance(9);
    EXPECT_NE(dispatch_semaphore_wait(answered, DISPATCH_TIME_NOW), 0);
    clock.advance(1);
    // A zero timeout only polls, so the answer must be there by the time advance returns.
    EXPECT_EQ(dispatch_semaphore_wait(answered, dispatch_time(DISPATCH_TIME_NOW, 0)), 0);
    DomvarTesting::releaseDelivery();
    DomvarTesting::reset();
}

}  // namespace
