// The front object, profiles manager and background activity task, in process on the manual
// clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "PVDBackgroundActivityTask.h"
#include "PVDConstants.h"
#include "PVDDataRefreshTesting.h"
#include "PVDDefaultsManager.h"
#include "PVDManager.h"
#include "PVDProfilesManager.h"
#include "ProvisadTestSupport.h"
#include "domvar/DomvarTesting.h"
#include "fundra/FKDate.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKBackgroundActivitySchedulerTesting.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"
#include "system/RunLoop.h"

namespace {

using Root = provisad_testing::ProgramRoot;
::testing::Environment* const kRoot =
    ::testing::AddGlobalTestEnvironment(new Root("provisad-front"));

// Notes each callback as its kind and the size of the list it was given, such as "add 2", so a
// test can compare the calls as plain strings.
class Recorder : public PVDProfilesManagerDelegate {
  public:
    void profilesManagerDidAddProfiles(const std::shared_ptr<PVDProfilesManager>&,
                                       const std::vector<FKDictionary>& p) override {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back("add " + std::to_string(p.size()));
    }
    void profilesManagerDidUpdateProfiles(const std::shared_ptr<PVDProfilesManager>&,
                                          const std::vector<FKDictionary>& p) override {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back("update " + std::to_string(p.size()));
    }
    std::mutex mu;
    std::vector<std::string> calls;
};

// Builds a property list of `count` profiles. Each has one defaults payload with two domains, a
// developer one and an unrelated one. For a count of 2 these are p0 with the domain ending in s0
// and p1 with s1. The unrelated domains must not be counted: two profiles have to be reported as
// 2, not 4. A count of 0 gives an empty array.
std::string profileList(int count) {
    std::string s = "<plist version=\"1.0\"><array>";
    for (int i = 0; i < count; ++i)
        s += "<dict><key>identifier</key><string>p" + std::to_string(i) +
             "</string><key>payloads</key><array><dict><key>type</key><string>defaults</string>"
             "<key>domains</key><dict><key>com.korvane.provisa.developer.s" +
             std::to_string(i) +
             "</key><dict><key>MediaServiceIdentifier</key><string>x</string></dict>"
             "<key>com.other.domain</key><dict/></dict></dict></array></dict>";
    return s + "</array></plist>";
}

class FrontTest : public ::testing::Test {
  protected:
    // The defaults manager, the device root and the testing journals are shared by the tests of
    // this process, so each test starts by emptying them.
    void SetUp() override {
        DomvarTesting::reset();
        FKBackgroundActivitySchedulerTestingReset();
        runs_.clear();
        // Both suites are cleared: the developer one here and the ordinary one by removing its
        // domain. A leftover catalogue or profile count would otherwise change which suite the
        // next test reads.
        PVDDefaultsManager::sharedManager()->clearDeveloperDefaults();
        PVDDefaultsManager::sharedManager()->PVDDefaults()->removePersistentDomainForName(
            kProvisaUserDefaultsDomain);
        // An empty list rather than no file, so profiles written by an earlier test are gone.
        Root::root().write("var/db/policor/profiles.plist", profileList(0));
    }
    void TearDown() override {
        PVDDefaultsManager::sharedManager()->clearDeveloperDefaults();
        DomvarTesting::reset();
    }
    // The front object on a home manager of its own, without serving requests.
    std::shared_ptr<PVDManager> makeManager(
        std::function<std::shared_ptr<PVDMigrator>()> migrator = nullptr) {
        PVDManager::Collaborators c;
        c.homeManager = PVDHomeManager::create(PVDomvarhubManager::create());
        c.settingsInterface = std::make_shared<PVDHomeSettingsInterface>(c.homeManager);
        c.serveRequests = false;
        c.makeMigrator = std::move(migrator);
        auto m = PVDManager::create(std::move(c));
        dispatch_sync(m->startupQueue(), [] {});  // the start-up job has run
        return m;
    }
    // Refresh runs are recorded and answer at once.
    PVDDataRefreshTesting::RecordingRuns runs_;
    // Counts exact matches of the whole string, not of a part of it.
    static size_t count(const std::vector<std::string>& v, const std::string& s) {
        return size_t(std::count(v.begin(), v.end(), s));
    }
};

// A migration that never answers.
class StuckMigrator : public PVDMigrator {
  public:
    // Drops the completion handler without calling it, so whoever waits for the migration can go
    // on only by its own time limit.
    void performMigrationIfNeeded(std::function<void(FKErrorPtr)>) override {}
};

}  // namespace

TEST_F(FrontTest, ABurstOfMultiUserEventsGivesOneCoalescedRefresh) {
    // Declared before the manager, so it is destroyed after this test's reference to the manager.
    ManualClock clock;
    auto manager = makeManager();
    ASSERT_TRUE(manager->coalescer());
    auto event = relm_dictionary_create();
    relm_dictionary_set_string(event, RELM_EVENT_KEY_NAME, kHomeMultiUserStatusChangedNotification);
    // The events come at 0, 1, 2, 3 and 4 seconds, and the clock stands at 5 after the loop. No
    // refresh may have run by then. Advancing by the full delay takes the clock past the end of a
    // wait counted from the last event as well as from the first, and exactly one refresh must
    // result.
    for (int i = 0; i < 5; ++i) {
        manager->handleNotificationEvent(event);
        clock.advance(1);
    }
    EXPECT_EQ(count(runs_.runs(), "refresh HomeMUStatusChanged"), 0u);
    clock.advance(PVMinDelayInSecForSchedulingCoalescerTask);
    auto journal = runs_.runs();
    EXPECT_EQ(count(journal, "refresh HomeMUStatusChanged"), 1u);
    // The refresh first cancels whatever the launcher held under the refresh activity.
    auto activities = FKBackgroundActivitySchedulerTestingJournal();
    // One entry for five events: the cancelling is coalesced together with the refresh.
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].call, "invalidate");
    EXPECT_EQ(activities[0].identifier, kBackgroundActivityDataRefreshTaskIdentifier);

    // An event without a name, or of another kind, is logged and ignored.
    LogCapture capture;
    manager->handleNotificationEvent(relm_dictionary_create());
    clock.advance(60);
    // The recorded runs were not cleared, so the count still includes the refresh from the burst;
    // 1 means that the nameless event added none within 60 seconds.
    EXPECT_EQ(count(runs_.runs(), "refresh HomeMUStatusChanged"), 1u);
    EXPECT_TRUE(capture.contains("Received Corvex Notification (null)") ||
                capture.contains("Received Corvex Notification <null>"));
}

TEST_F(FrontTest, TheMigrationWaitIsBoundedAndThePhaseGoesOn) {
    ManualClock clock;
    LogCapture capture;
    auto manager = makeManager([] { return std::make_shared<StuckMigrator>(); });
    auto home = PVDHomeManager::create(PVDomvarhubManager::create());
    home->addDelegate(manager);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The callback blocks while it waits for the migration, so it runs on another queue and leaves
    // this thread free to move the clock. The flag is shared and captured by value, so it stays
    // valid even if the block is still waiting when the test ends.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                   [manager, home, done] {
                       manager->homeManagerDidDomvarSyncComplete(home, nullptr);
                       *done = true;
                   });
    // 29 seconds is just under the limit of 30, and the 2 more make 31, just over it. The phase
    // must be held at the first point and finished at the second.
    clock.advance(29);
    EXPECT_FALSE(*done) << "still waiting for the migration";
    clock.advance(2);
    EXPECT_TRUE(*done);
    EXPECT_TRUE(
        capture.contains("Migration did not finish within 30 seconds, going on without it"));
    // Checks that each step was logged, but not in which order.
    for (const char* line : {"Refreshing public DB info in cache after startup",
                             "Syncing any installed developer profiles",
                             "Finishing setup for multi-user", "Starting migration"})
        EXPECT_TRUE(capture.contains(line)) << line;
    // The container registration must also have happened, although the migration never answered.
    EXPECT_TRUE(
        DomvarTesting::journalContains("registerForContainerIDs iCloud.com.korvane.provisad"));
}

TEST_F(FrontTest, TheProfilesManagerReportsAddedAndRemovedTestingProfiles) {
    auto profiles = PVDProfilesManager::create();
    auto recorder = std::make_shared<Recorder>();
    profiles->setDelegate(recorder);
    auto defaults = PVDDefaultsManager::sharedManager();
    struct Step {
        const char* what;
        int installed;
        std::vector<std::string> calls;
        bool developerSuite;
    };
    // The steps build on each other, because each is judged against the count stored by the one
    // before. From 0 to 1 and from 1 to 2 is an addition, from 2 to 1 and from 1 to 0 an update,
    // and from 0 to 0 gives no call. The number reported is the size of the whole installed list,
    // so the second installation gives "add 2" and not "add 1".
    for (const Step& s : std::vector<Step>{{"none ever", 0, {}, false},
                                           {"first installation", 1, {"add 1"}, true},
                                           {"a second", 2, {"add 2"}, true},
                                           {"one of two removed", 1, {"update 1"}, true},
                                           {"the last removed", 0, {"update 0"}, false}}) {
        SCOPED_TRACE(s.what);
        Root::root().write("var/db/policor/profiles.plist", profileList(s.installed));
        {
            std::lock_guard<std::mutex> lock(recorder->mu);
            recorder->calls.clear();
        }
        // Called directly, in place of the profile list notification.
        profiles->syncStatusOfInstalledProfiles();
        EXPECT_EQ(recorder->calls, s.calls);
        // The developer suite stays on while one profile is left and goes off with the last.
        EXPECT_EQ(defaults->isDeveloperProfileLoaded(), s.developerSuite);
    }
    // The last step left an empty list on disk, so the fetch finds nothing.
    EXPECT_EQ(PVDProfilesManager::fetchInstalledProvisaProfilesManagedDefaults().size(), 0u);
}

TEST_F(FrontTest, ProfileEntriesReplaceCatalogueEntriesOfTheSameService) {
    auto manager = makeManager();
    auto defaults = PVDDefaultsManager::sharedManager();
    // A count above zero switches to the developer suite before the catalogue is stored, so the
    // writes below land there and not in the ordinary suite.
    defaults->setDeveloperProfilesCount(1);
    ASSERT_TRUE(defaults->isDeveloperProfileLoaded());
    auto old = PVPublicDBInfo::initWithServiceName("Old", "CCCCCCCC-0000-0000-0000-000000000001");
    auto kept = PVPublicDBInfo::initWithServiceName("Kept", "CCCCCCCC-0000-0000-0000-000000000009");
    defaults->setObjectWithCustomClass(FKValue(FKArray{FKValue(old), FKValue(kept)}),
                                       kPublicDBDataDefaultsKey);
    defaults->setObject(FKValue(FKAbsoluteTimeGetCurrent()), kPublicDBLastRefreshTSDefaultsKey);
    // Called without a manager, as only the profile list matters here. The first entry has the
    // service ID of "Old" but another name, the second has a new ID and the third has none.
    manager->profilesManagerDidAddProfiles(
        nullptr,
        {FKDictionary{{"MediaServiceName", FKValue("New")},
                      {MediaServiceIdentifier, FKValue("CCCCCCCC-0000-0000-0000-000000000001")}},
         FKDictionary{{"MediaServiceName", FKValue("Other")},
                      {MediaServiceIdentifier, FKValue("CCCCCCCC-0000-0000-0000-000000000002")}},
         FKDictionary{{"MediaServiceName", FKValue("No ID")}}});
    FKValue stored = defaults->objectForKeyInDeveloperDomain(kPublicDBDataDefaultsKey);
    ASSERT_TRUE(stored.asArray());
    std::vector<std::string> names;
    for (const auto& e : *stored.asArray())
        names.push_back(e.asObject<PVPublicDBInfo>()->serviceName());
    // Entries are matched by service ID, not by name: "New" replaces "Old", which shares its ID
    // ending in 1. "Kept", ending in 9, stays and comes first, the profile entries follow in their
    // given order, and the entry without an ID is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Kept", "New", "Other"}));
    EXPECT_TRUE(defaults->objectForKeyInDefaultDomain(kPublicDBDataDefaultsKey).isNone())
        << "the ordinary suite stays as it was";
}

TEST_F(FrontTest, ABackgroundActivityIsScheduledForAtLeastTwoSeconds) {
    // An empty identifier gives no task at all.
    EXPECT_FALSE(PVDBackgroundActivityTask::initWithIdentifier(""));
    auto task = PVDBackgroundActivityTask::initWithIdentifier("com.korvane.provisad.test");
    ASSERT_TRUE(task);
    LogCapture capture;
    // Without an activity block, scheduling only logs, and nothing reaches the scheduler.
    task->schedule();
    EXPECT_TRUE(capture.contains("Cant schedule activity on NIL activity block"));
    EXPECT_TRUE(FKBackgroundActivitySchedulerTestingJournal().empty());

    task->setActivityBlock([](FKBackgroundActivityScheduler::CompletionHandler done) {
        done(FKBackgroundActivityScheduler::FKBackgroundActivityResultFinished);
    });
    // Below the minimum, so the scheduler must be given 2.0 instead of 0.5.
    task->setInterval(0.5);
    task->setAllowBattery(true);
    task->setRequireNetworkConnection(true);
    task->setRequireInexpensiveNetworkConnection(true);
    task->schedule();
    auto journal = FKBackgroundActivitySchedulerTestingJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].call, "schedule");
    EXPECT_DOUBLE_EQ(journal[0].interval, 2.0);
    EXPECT_EQ(journal[0].qualityOfService, 9);
    // The three settings made on the task must each arrive as a true criterion under its own key.
    for (const char* key : {RELM_ACTIVITY_ALLOW_BATTERY, RELM_ACTIVITY_REQUIRE_NETWORK_CONNECTIVITY,
                            RELM_ACTIVITY_REQUIRE_INEXPENSIVE_NETWORK_CONNECTIVITY})
        EXPECT_EQ(journal[0].criteria.at(key), FKValue(true)) << key;

    // NaN compares false with every number, so a plain less-than test against the minimum would
    // let it through. It has to end up as 2 seconds too.
    task->setInterval(std::nan(""));
    task->schedule();
    EXPECT_DOUBLE_EQ(FKBackgroundActivitySchedulerTestingJournal().back().interval, 2.0);
    task->invalidate();
    EXPECT_EQ(FKBackgroundActivitySchedulerTestingJournal().back().call, "invalidate");
}
