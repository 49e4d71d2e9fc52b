// Three devices of one home, each provisad started by its own launcher on its own device root,
// all naming one cloud file and one home store: a member's phone, the owner's phone and a
// set-top-box hub signed in to the owner's account. Observed from outside: the cloud file, the
// home store, each root's log, settings suite, push registration and launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../front/tests/ProvisadProcessTestSupport.h"
#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "CRRecord+PVDCloudDataRecord.h"
#include "LauncherHarness.h"
#include "PVDConstants.h"
#include "PVDDataConstants.h"
#include "PVDDefaultsManager.h"
#include "cirrak/CirrakTesting.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKDate.h"
#include "fundra/FKUserDefaults.h"
#include "korvanepushservice/KPNTesting.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/LogFileTesting.h"
#include "system/Notify.h"
#include "system/ProgramRunTesting.h"

namespace {

using provisad_test::selfExecutable;
using provisad_testing::kAda;  // the owner
using provisad_testing::kBob;  // a member
using provisad_testing::kHome;
using provisad_testing::kSpeaker;
constexpr const char* kHubAccessory = "BBBBBBBB-0000-0000-0000-0000000000C2";
// A third-party service of the catalogue.
constexpr const char* kTunes = "5E1A0000-0000-4000-8000-0000000000D1";
constexpr const char* kShareRetryTask = "com.korvane.provisad.userShareRetryTask";

// The home: its owner, one member, a speaker and the hub. Only a device whose accessory is a
// speaker of the home finishes the daemon's start-up (it accepts shares and subscribes), so the
// hub's accessory is one.
std::string homeStore() {
    return std::string(R"({"status": 0, "homes": [{"id": ")") + kHome +
           R"(", "name": "Home", "multiUserEnabled": true, "owner": ")" + kAda +
           R"(", "users": [{"id": ")" + kAda + R"(", "name": "Ada"}, {"id": ")" + kBob +
           R"(", "name": "Bob"}], "accessories": [{"id": ")" + kSpeaker +
           R"(", "name": "Kitchen", "category": "speaker"}, {"id": ")" + kHubAccessory +
           R"(", "name": "Living Room", "category": "speaker"}]}]})";
}

// NERITH_ROOT names `root` while it lives: the launcher, its control calls and the settings
// suites of this process follow it.
class ScopedRoot {
  public:
    explicit ScopedRoot(const std::string& root) {
        if (const char* old = std::getenv("NERITH_ROOT")) previous_ = old;
        ::setenv("NERITH_ROOT", root.c_str(), 1);
    }
    ~ScopedRoot() { ::setenv("NERITH_ROOT", previous_.c_str(), 1); }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

  private:
    std::string previous_;
};

// Waits (bounded) for what another process brings about; three daemons on a loaded machine get
// 60 s.
bool eventually(const std::function<bool()>& f) {
    return provisad_testing::eventually(f, std::chrono::seconds(60));
}

struct Device {
    std::string name, root;
    LauncherHarness launcher;

    // How many lines of the device's log carry `text`.
    size_t logCount(const std::string& text) const {
        auto messages = LogFileReader(root).messages();
        return size_t(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.find(text) != std::string::npos;
        }));
    }
    bool logged(const std::string& text, size_t times = 1) const {
        return eventually([&] { return logCount(text) >= times; });
    }
    // The device's last log lines, to show with a failure.
    std::string tail(size_t count = 40) const {
        auto messages = LogFileReader(root).messages();
        std::string text = name + ", last lines of its log:\n";
        for (size_t i = messages.size() > count ? messages.size() - count : 0; i < messages.size();
             ++i)
            text += "  " + messages[i] + "\n";
        return text;
    }
    // A value of the daemon's own suite on this device.
    FKValue own(const std::string& key) const {
        ScopedRoot scoped(root);
        return FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)->objectForKey(key);
    }
    void setOwn(const std::string& key, const FKValue& value) const {
        ScopedRoot scoped(root);
        FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)->setObject(value, key);
    }
    // The record cache of one of this device's databases, one "type service user" line each.
    std::vector<std::string> cache(int64_t scope) const {
        ScopedRoot scoped(root);
        auto container = PVDCirrakContainer();
        auto db = scope == CRDatabaseScopeShared ? container->sharedCloudDatabase()
                                                 : container->privateCloudDatabase();
        std::vector<std::string> lines;
        for (const auto& e : PVDStoredRecordCache(*db))
            lines.push_back(e->recordType() + " " +
                            (e->service() ? e->service()->serviceID().UUIDString() : "") + " " +
                            e->homeUserID().UUIDString());
        return lines;
    }
    // spawnctl on this device's launcher.
    ProgramRun spawnctl(const std::vector<std::string>& args) const {
        ScopedRoot scoped(root);
        std::vector<std::string> argv{SPAWNCTL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(SPAWNCTL_PROGRAM, argv);
    }
    bool listsShareRetry() const {
        ProgramRun r = spawnctl({"list"});
        return r.status == 0 && r.out.find(kShareRetryTask) != std::string::npos;
    }
};

class HomeDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        DomvarTesting::reset();
        cloudFile_ = base_.path() + "/cloud/cloud.db";
        store_ = base_.path() + "/home/store.json";
        // The test's own root names the same cloud file and home store, so the testing faces
        // reach what every device sees.
        base_.write("etc/cirrak.conf", "cloud_file = " + cloudFile_ + "\n");
        base_.write("etc/domvar.conf", "store = " + store_ + "\n");
        ASSERT_TRUE(DomvarTesting::loadFixture(homeStore()));
        ownerRecord_ = CirrakTesting::userRecordName("owner");
        memberRecord_ = CirrakTesting::userRecordName("member");
        ASSERT_FALSE(ownerRecord_.empty());
        base_.write("home/cloud-identities.json", std::string("{\"") + kAda + "\": \"" +
                                                      ownerRecord_ + "\", \"" + kBob + "\": \"" +
                                                      memberRecord_ + "\"}");
    }
    void TearDown() override {
        for (auto& d : devices_) {
            ScopedRoot scoped(d.second->root);
            d.second->launcher.stop();
        }
        devices_.clear();
        CirrakTesting::setJournalEnabled(false);
        CirrakTesting::removeFaultRules();
        DomvarTesting::reset();
    }

    // A device root of `account` in the home; `deviceConf` answers the device questions,
    // `domvarConf` adds to the root's own home settings.
    Device& device(const std::string& name, const std::string& account, const char* user,
                   const std::string& deviceConf, const std::string& domvarConf = "") {
        auto d = std::make_unique<Device>();
        d->name = name;
        d->root = base_.path() + "/" + name;
        writeCirrakConf(*d, account);
        write(*d, "etc/domvar.conf",
              "store = " + store_ + "\ncurrent_user = " + user + "\n" + domvarConf);
        write(*d, "etc/provisa/device.conf", deviceConf);
        write(*d, "etc/log.conf", "private_data = 1\nlevel = debug\nstderr = 0\n");
        write(*d, "etc/plavora/features.conf", "home_media_settings = 1\n");
        // The daemon's subscriptions push on its signing identifier's topic.
        write(*d, "etc/relm/entitlements.json",
              "{\"" + selfExecutable() + "\": {\"entitlements\": {\"" + kProvisaClientEntitlement +
                  "\": true}}, \"" + PROVISAD_PROGRAM +
                  "\": {\"signing-identifier\": \"com.korvane.provisad\", \"entitlements\": {}}}");
        {
            ScopedRoot scoped(d->root);
            // Stored data is current (no migration) and the catalogue copy is fresh, so readers
            // take it without a fetch.
            FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
                ->setObject(FKValue(1ull), "version");
            ProvisaRegisterSecureCodingClasses();
            auto music = std::make_shared<PVPublicDBInfo>(kKorvaneMusicApplicationIdentifier,
                                                          kKorvaneMusicServiceIdentifier);
            music->setBundleIDS({kKorvaneMusicBundleIdentifier});
            auto tunes = std::make_shared<PVPublicDBInfo>("Tunes", kTunes);
            tunes->setBundleIDS({"com.tunes.app"});
            auto defaults = PVDDefaultsManager::sharedManager();
            EXPECT_TRUE(defaults->setObjectWithCustomClass(
                FKValue(FKArray{FKValue(music), FKValue(tunes)}), kPublicDBDataDefaultsKey));
            defaults->setObject(FKValue(FKDate::date().timeIntervalSinceReferenceDate()),
                                kPublicDBLastRefreshTSDefaultsKey);
        }
        auto& out = *d;
        devices_[name] = std::move(d);
        return out;
    }
    Device& memberPhone(const std::string& domvarConf = "") {
        return device("member-phone", "member", kBob, "", domvarConf);
    }
    Device& ownerPhone() { return device("owner-phone", "owner", kAda, ""); }
    Device& hub() {
        return device("hub", "owner", kAda,
                      "can_manage_multi_user = 1\nsupports_multiple_users = 1\nvelmora = 1\n",
                      std::string("current_accessory = ") + kHubAccessory + "\n");
    }

    void write(const Device& d, const std::string& relative, const std::string& text) {
        base_.write(d.name + "/" + relative, text);
    }
    // Signs the device in to `account` (none: signed out).
    void writeCirrakConf(const Device& d, const std::string& account) {
        write(d, "etc/cirrak.conf",
              "cloud_file = " + cloudFile_ + "\n" +
                  (account.empty() ? std::string() : "account = " + account + "\n") +
                  "device = " + d.name + "\n");
    }

    // Starts the device's launcher and, through a client of its request server, provisad;
    // returns once the start-up run has answered.
    void start(Device& d) {
        ScopedRoot scoped(d.root);
        ASSERT_TRUE(d.launcher.start(
            d.root, "com.korvane.provisad",
            std::string(R"({"Label": "com.korvane.provisad", "Program": ")") + PROVISAD_PROGRAM +
                R"(", "Services": ["com.korvane.provisa.server"],
                   "EventStreams": ["com.korvane.tidingd.matching"], "ThrottleInterval": 0})"));
        int fd = d.launcher.rawSocket(kProvisaServerServiceName);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(d.logged("provisad launching")) << d.tail();
        ::close(fd);
        ASSERT_TRUE(eventually([&] {
            return d.logCount("Successfully refreshed data after Domvar initialization") +
                       d.logCount("Failed to refresh after Domvar initialized") >
                   0;
        })) << d.tail();
    }
    // The hub, through the second phase of start-up: ready to accept the member's share.
    void startHub(Device& d) {
        start(d);
        ASSERT_TRUE(d.logged("Starting migration")) << d.tail();
        ASSERT_TRUE(d.logged("Successfully registered to accept shared for CirrakContainer"))
            << d.tail();
    }

    cirrak::Caller as(const std::string& account) const {
        cirrak::Caller c;
        c.container = PVDCirrakContainerID();
        c.account = account;
        c.device = "test";
        return c;
    }
    // The zones of a database of the account, the default zone left out.
    std::vector<CRRecordZoneID> zones(const std::string& account, int64_t scope) const {
        std::map<CRRecordZoneID, CRRecordZonePtr> found;
        cirrak::ItemErrors items;
        std::vector<CRRecordZoneID> out;
        auto server = CirrakTesting::server();
        if (!server || server->fetchZones(as(account), scope, nullptr, &found, &items)) return out;
        for (const auto& [id, zone] : found)
            if (id.zoneName() != CRRecordZoneDefaultName) out.push_back(id);
        return out;
    }
    std::map<std::string, CRRecordPtr> records(const std::string& account,
                                               const CRRecordZoneID& zone,
                                               const std::vector<std::string>& names) const {
        std::vector<CRRecordID> ids;
        for (const auto& n : names) ids.emplace_back(n, zone);
        std::map<CRRecordID, CRRecordPtr> found;
        cirrak::ItemErrors items;
        CirrakTesting::server()->fetchRecords(as(account), CRDatabaseScopePrivate, ids, &found,
                                              &items);
        std::map<std::string, CRRecordPtr> out;
        for (const auto& [id, r] : found) out[id.recordName()] = r;
        return out;
    }
    // The dump's lines that start with `prefix`.
    static std::vector<std::string> dumpLines(const std::string& prefix) {
        std::istringstream in(CirrakTesting::dump());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::string retryKey() const {
        return std::string(kCRShareErrorRetryCountIdentifier) + "_" + kHome;
    }
    static FKValue homesRefreshed() { return FKValue(FKArray{FKValue(std::string(kHome))}); }

    FKTemporaryDeviceRoot base_{"provisad-home-devices"};
    std::string cloudFile_, store_, ownerRecord_, memberRecord_;
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

}  // namespace

TEST_F(HomeDevices, StartUpGivesTheMemberASharedZoneAndTheHubBothSubscriptions) {
    Device& h = hub();
    Device& member = memberPhone();
    Device& owner = ownerPhone();
    startHub(h);
    start(member);
    start(owner);
    for (Device* d : {&h, &member, &owner}) {
        SCOPED_TRACE(d->name);
        EXPECT_EQ(d->logCount("reason: DomvarInitialized delay: 0.000000"), 1u);
        EXPECT_EQ(d->logCount("Successfully refreshed data after Domvar initialization"), 1u);
        EXPECT_TRUE(eventually([&] { return d->own(klastHomeRefreshed) == homesRefreshed(); }));
        EXPECT_TRUE(d->own(klastDataRefresh).isNumber());
    }

    // The member's zone: the placeholder, the first-party record and a default naming it.
    auto memberZones = zones("member", CRDatabaseScopePrivate);
    ASSERT_EQ(memberZones.size(), 1u);
    const CRRecordZoneID zone = memberZones[0];
    auto found = records(
        "member", zone,
        {PVPlaceholderRecordName, kKorvaneMusicServiceIdentifier, PVDefaultServiceRecordName});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[kKorvaneMusicServiceIdentifier]->recordType(), PVServiceAccountRecordType);
    const auto& defaults = *found[PVDefaultServiceRecordName];
    EXPECT_EQ(defaults.recordType(), PVDefaultServiceRecordType);
    EXPECT_EQ(recordFieldForKey(defaults, MediaServiceIdentifier),
              FKValue(std::string(kKorvaneMusicServiceIdentifier)));
    EXPECT_EQ(recordFieldForKey(defaults, PVHomeParticipantHomeUserIdentifier),
              FKValue(std::string(kBob)));

    // Shared read-write with the owner's account, which accepted it: the hub was offered the
    // invitation and its account's shared database lists the zone.
    auto participants = dumpLines("participant member/" + zone.zoneName());
    EXPECT_NE(std::find_if(participants.begin(), participants.end(),
                           [&](const std::string& l) {
                               return l.find("user=" + ownerRecord_) != std::string::npos &&
                                      l.find("permission=ReadWrite") != std::string::npos &&
                                      l.find("acceptance=Accepted") != std::string::npos;
                           }),
              participants.end())
        << CirrakTesting::dump();
    EXPECT_EQ(h.logCount("shareManager:didReceiveShareInvitation"), 1u);
    EXPECT_EQ(member.logCount("Successfully shared data with owner for participant"), 1u);
    auto shared = zones("owner", CRDatabaseScopeShared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].zoneName(), zone.zoneName());

    // The owner's own zone (the hub made it, the owner's phone found it) is shared with no one,
    // and only the owner's devices wrote to it.
    auto ownerZones = zones("owner", CRDatabaseScopePrivate);
    ASSERT_EQ(ownerZones.size(), 1u);
    EXPECT_TRUE(dumpLines("participant owner/").empty());
    EXPECT_EQ(owner.logCount("Setting up share for participant"), 0u);
    EXPECT_EQ(h.logCount("Setting up share for participant"), 0u);

    // Only the hub, which manages the home's users, subscribes and listens on the daemon's
    // cloud topic; the phones enable the set-up framework's topic alone.
    ASSERT_TRUE(
        eventually([&] { return h.logCount("Successfully added database subscription") == 2; }));
    auto subscriptions = dumpLines("subscription ");
    ASSERT_EQ(subscriptions.size(), 2u) << CirrakTesting::dump();
    for (const char* expected : {" owner Private com.korvane.pvd.privateDatabaseSubscription",
                                 " owner Shared com.korvane.pvd.sharedDatabaseSubscription"})
        EXPECT_NE(std::find_if(
                      subscriptions.begin(), subscriptions.end(),
                      [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
                  subscriptions.end())
            << expected;
    const std::string cloudTopic = "com.korvane.skelra-container.com.korvane.provisad";
    auto hubTopics = KPNTesting::registration("hub");
    ASSERT_TRUE(hubTopics);
    EXPECT_EQ(hubTopics->topics, (std::vector<std::string>{pvdata::kKPNTopic, cloudTopic}));
    for (const char* phone : {"member-phone", "owner-phone"}) {
        ASSERT_TRUE(eventually([&] { return KPNTesting::registration(phone).has_value(); }));
        EXPECT_EQ(KPNTesting::registration(phone)->topics,
                  std::vector<std::string>{pvdata::kKPNTopic})
            << phone;
    }
}

TEST_F(HomeDevices, AChangeInTheMembersZoneReachesTheHubAsAPushAndSyncsOnlyItsSharedDatabase) {
    Device& h = hub();
    Device& member = memberPhone();
    startHub(h);
    start(member);
    // Once the share is accepted the hub's shared cache holds the member's two records.
    auto memberEntries = [](const std::vector<std::string>& cache) {
        return std::count_if(cache.begin(), cache.end(), [](const std::string& l) {
            return l.find(kBob) != std::string::npos;
        });
    };
    ASSERT_TRUE(eventually([&] { return memberEntries(h.cache(CRDatabaseScopeShared)) == 2; }))
        << h.name;
    const auto before = h.cache(CRDatabaseScopeShared);
    const size_t privateSyncs = h.logCount("A Cirrak database changed in DatabaseScope = Private");
    const size_t sharedSyncs = h.logCount("A Cirrak database changed in DatabaseScope = Shared");

    int token = 0;
    {
        ScopedRoot scoped(h.root);
        ASSERT_EQ(notify_register_check(kProvisaServicesChanged, &token), NOTIFY_STATUS_OK);
    }
    int posted = 0;
    notify_check(token, &posted);  // the first check always answers 1
    CirrakTesting::clearJournal();
    CirrakTesting::setJournalEnabled(true);

    // A push on the set-up framework's topic comes first and is only logged; the member then
    // adds an account of another service to its zone.
    ASSERT_TRUE(KPNTesting::deliver("hub", pvdata::kKPNTopic, {{"k", FKValue("v")}}));
    auto zone = zones("member", CRDatabaseScopePrivate);
    ASSERT_EQ(zone.size(), 1u);
    auto tunes = std::make_shared<MediaService>(*FKUUID::initWithUUIDString(kTunes));
    tunes->setServiceName("Tunes");
    tunes->setAccountName("mia-tunes");
    auto record = createRecordWithName(kTunes, PVServiceAccountRecordType, zone[0]);
    populateCRRecordInfo(*record, tunes, PVDMakeAccessUserInfo(kHome, kBob),
                         PVServiceAccountRecordType);
    ASSERT_FALSE(CirrakTesting::saveRecord(PVDCirrakContainerID(), "member", CRDatabaseScopePrivate,
                                           record));

    ASSERT_TRUE(eventually([&] { return memberEntries(h.cache(CRDatabaseScopeShared)) == 3; }))
        << h.name;
    auto after = h.cache(CRDatabaseScopeShared);
    // The earlier entries keep their place; the new one comes last.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(after.back(), std::string(PVServiceAccountRecordType) + " " + kTunes + " " + kBob);
    EXPECT_TRUE(eventually([&] {
        notify_check(token, &posted);
        return posted == 1;
    })) << "kProvisaServicesChanged";
    notify_cancel(token);

    EXPECT_TRUE(h.logged("Receive push notification with info"));
    EXPECT_GT(h.logCount("A Cirrak database changed in DatabaseScope = Shared"), sharedSyncs);
    EXPECT_EQ(h.logCount("A Cirrak database changed in DatabaseScope = Private"), privateSyncs);
    // Every fetch the hub made since is of its shared database, from the tokens it stored.
    size_t zoneFetches = 0;
    for (const auto& call : CirrakTesting::journal()) {
        if (call.device != "hub" || call.kind.rfind("fetch", 0) != 0) continue;
        SCOPED_TRACE(call.kind + " " + call.flags);
        EXPECT_EQ(call.scope, CRDatabaseScopeShared);
        if (call.kind == "fetchDatabaseChanges" || call.kind == "fetchRecordZoneChanges") {
            EXPECT_EQ(call.flags, "token");
        }
        if (call.kind == "fetchRecordZoneChanges") ++zoneFetches;
    }
    EXPECT_GE(zoneFetches, 1u);
}

TEST_F(HomeDevices, AShareThatTimesOutIsRetriedByTheActivityUntilTheHubAnswers) {
    // No device of the owner's account runs: nobody answers the invitation.
    Device& member = memberPhone("share_answer_timeout = 1\n");
    start(member);
    EXPECT_TRUE(
        member.logged("HomeOwner device did not respond in time, hit Domvar timeout error"));
    EXPECT_TRUE(eventually([&] { return member.own(retryKey()) == FKValue(uint64_t(1)); }));
    EXPECT_TRUE(eventually([&] { return member.listsShareRetry(); }))
        << member.spawnctl({"list"}).out;
    // A time-out is no fatal failure: the run still answers success and writes its stamps.
    EXPECT_EQ(member.logCount("Successfully refreshed data after Domvar initialization"), 1u);

    // The activity runs again while the owner's devices are still away: the count goes on.
    ASSERT_EQ(member.spawnctl({"run", kShareRetryTask}).status, 0);
    EXPECT_TRUE(member.logged("reason: DomvarError delay: 0.000000"));
    EXPECT_TRUE(eventually([&] { return member.own(retryKey()) == FKValue(uint64_t(2)); }));
    EXPECT_TRUE(eventually([&] { return member.listsShareRetry(); }));

    // With the hub back, the next run shares the zone and the counts return to 0. The member
    // now waits long enough for an answer on a loaded machine.
    Device& h = hub();
    startHub(h);
    write(member, "etc/domvar.conf",
          "store = " + store_ + "\ncurrent_user = " + kBob + "\nshare_answer_timeout = 60\n");
    ASSERT_TRUE(eventually([&] { return member.listsShareRetry(); }));
    ASSERT_EQ(member.spawnctl({"run", kShareRetryTask}).status, 0);
    EXPECT_TRUE(member.logged("Successfully synched data with Cirrak"));
    EXPECT_TRUE(eventually([&] { return member.own(retryKey()) == FKValue(uint64_t(0)); }));
    EXPECT_TRUE(member.logged("Successfully shared data with owner for participant"));
    auto shared = zones("owner", CRDatabaseScopeShared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].zoneName(), zones("member", CRDatabaseScopePrivate).at(0).zoneName());
}

TEST_F(HomeDevices, PastTheMaximumTheShareRetriesEnd) {
    Device& member = memberPhone("share_answer_timeout = 1\n");
    // Two earlier retries timed out already.
    member.setOwn(retryKey(), FKValue(uint64_t(2)));
    start(member);
    EXPECT_TRUE(eventually([&] { return member.own(retryKey()) == FKValue(uint64_t(3)); }));
    EXPECT_TRUE(eventually([&] { return member.listsShareRetry(); }));
    ASSERT_EQ(member.spawnctl({"run", kShareRetryTask}).status, 0);
    EXPECT_TRUE(member.logged("Hit max retry count, aborting.."));
    EXPECT_TRUE(eventually([&] { return !member.listsShareRetry(); }))
        << member.spawnctl({"list"}).out;
    EXPECT_EQ(member.own(retryKey()), FKValue(uint64_t(3)));
}

TEST_F(HomeDevices, TheCloudAccountDecidesWhetherRecordsAreKept) {
    Device& member = memberPhone("share_answer_timeout = 1\n");
    start(member);
    ASSERT_EQ(member.own(klastHomeRefreshed), homesRefreshed());
    EXPECT_TRUE(member.own(kCRAccountSupportsDugrelKey).isNone());
    // Each step waits for the line the daemon logs once its account check is through, so the
    // next change is never dropped as arriving during a check.
    const std::string lapsed = "User does not have valid credentials on account, skipping";

    // The account's credentials lapse: nothing is stored or asked for.
    ASSERT_TRUE(CirrakTesting::setValidCredentials("member", false));
    ASSERT_TRUE(member.logged(lapsed));
    EXPECT_TRUE(member.own(kCRAccountSupportsDugrelKey).isNone());

    // Back with encryption and valid credentials: true, and one refresh for the account.
    ASSERT_TRUE(CirrakTesting::setValidCredentials("member", true));
    EXPECT_TRUE(
        eventually([&] { return member.own(kCRAccountSupportsDugrelKey) == FKValue(true); }));
    ASSERT_TRUE(eventually([&] {
        return member.logCount("Successfully refreshed data after CRAccountInfo changed") +
                   member.logCount("Failed to refresh data after CRAccountInfo changed") >
               0;
    }));
    EXPECT_EQ(member.logCount("Successfully refreshed data after CRAccountInfo changed"), 1u);

    // The same account again after another lapse: skipped, no second refresh.
    ASSERT_TRUE(CirrakTesting::setValidCredentials("member", false));
    ASSERT_TRUE(member.logged(lapsed, 2));
    ASSERT_TRUE(CirrakTesting::setValidCredentials("member", true));
    EXPECT_TRUE(member.logged("AccountInfo is the same, skipping update"));
    EXPECT_EQ(member.logCount("reason: CirrakNotification delay: 0.000000"), 1u);
    EXPECT_EQ(member.own(kCRAccountSupportsDugrelKey), FKValue(true));

    // The account becomes unavailable, then a run starts (a home is added): the refresh stamp
    // goes, the refreshed homes stay.
    ASSERT_TRUE(member.own(klastDataRefresh).isNumber());
    ASSERT_TRUE(CirrakTesting::setAccountStatus("member", CRAccountStatusTemporarilyUnavailable));
    EXPECT_TRUE(member.logged("AccountStatus: TemporarilyUnavailable"));
    FKErrorPtr error;
    ASSERT_TRUE(domvar::modifyStore(
        [](domvar::StoreState& s) {
            domvar::HomeRecord cabin;
            cabin.id = *FKUUID::initWithUUIDString("7C0FFEE0-0000-4000-8000-000000000002");
            cabin.name = "Cabin";
            s.homes.push_back(cabin);
            return true;
        },
        &error));
    EXPECT_TRUE(member.logged("reason: HomeAdded delay: 0.000000"));
    EXPECT_TRUE(member.logged("Cirrak is not available...returning..."));
    EXPECT_TRUE(eventually([&] { return member.own(klastDataRefresh).isNone(); }));
    EXPECT_EQ(member.own(klastHomeRefreshed), homesRefreshed());

    // Signed out: the local cloud data goes and the flag is false.
    ASSERT_TRUE(member.own(kPrivateDatabaseKeyData).isData());
    writeCirrakConf(member, "");
    EXPECT_TRUE(
        eventually([&] { return member.own(kCRAccountSupportsDugrelKey) == FKValue(false); }));
    EXPECT_TRUE(eventually([&] { return member.own(kPrivateDatabaseKeyData).isNone(); }));
}
