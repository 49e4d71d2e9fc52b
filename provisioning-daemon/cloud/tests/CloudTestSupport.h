// Shared fixture of the record layer's tests: one device root for the program (the daemon's
// suite belongs to the process), a fresh cloud account per test (so every test has empty
// databases), a public catalogue in the suite, a recording environment, the manual clock and
// bounded waits for callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "CatalogueFixture.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "ProvisadTestSupport.h"
#include "cirrak/CRError.h"
#include "cirrak/CirrakTesting.h"
#include "fundra/AwaitedValueTesting.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"

namespace cloud_test {

using provisad_testing::eventually;
using provisad_testing::kAda;
using provisad_testing::kBob;
using provisad_testing::kHome;
using provisad_testing::U;
inline constexpr const char* kSpotify = "5E1A0000-0000-4000-8000-000000000001";
inline constexpr const char* kTidal = "5E1A0000-0000-4000-8000-000000000002";
inline constexpr const char* kUnlisted = "5E1A0000-0000-4000-8000-0000000000FF";

using Root = provisad_testing::ProgramRoot;
inline ::testing::Environment* const kRoot =
    ::testing::AddGlobalTestEnvironment(new Root("provisad-cloud"));

// Collects one value from a callback on another thread; get() waits at most ten seconds.
template <class T>
using Waiter = FKAwaitedValue<T>;

// An environment that answers from the test and records what the record layer asks.
class RecordingEnvironment : public PVDCloudEnvironment {
  public:
    std::optional<Home> currentHome() override {
        std::lock_guard<std::mutex> lock(mu);
        return home;
    }
    void startDataRefresh(PVDDataRefreshReason reason, double delay) override {
        std::lock_guard<std::mutex> lock(mu);
        refreshes.emplace_back(reason, delay);
    }
    void servicesUpdated(const PVDCacheList& n, const PVDCacheList& p) override {
        std::lock_guard<std::mutex> lock(mu);
        updates.emplace_back(n.size(), p.size());
    }
    void shareRecordWithOwner(const Home&, const CRSharePtr& share,
                              std::function<void(FKErrorPtr)> completion) override {
        {
            std::lock_guard<std::mutex> lock(mu);
            establishedShares.push_back(share);
        }
        if (completion) completion(nullptr);
    }
    std::vector<std::pair<PVDDataRefreshReason, double>> refreshList() {
        std::lock_guard<std::mutex> lock(mu);
        return refreshes;
    }

    std::mutex mu;
    std::optional<Home> home;
    std::vector<std::pair<PVDDataRefreshReason, double>> refreshes;
    std::vector<std::pair<size_t, size_t>> updates;
    std::vector<CRSharePtr> establishedShares;
};

inline std::shared_ptr<PVPublicDBInfo> catalogueEntry(const char* id, const char* name,
                                                      const char* bundle) {
    auto info = PVPublicDBInfo::initWithServiceName(name, id);
    info->setServiceType("music");
    info->setBundleIDS({bundle, std::string(bundle) + ".alt"});
    info->setServiceIconPath(std::string("https://icons.example/") + name + ".png");
    info->setConfigurationPublicKey("KEY-" + std::string(name));
    return info;
}

// Views of the cloud journal that hold while another test's background work (a recovery begun
// after its own test ended) still writes to it: that work's calls name zones and records of
// their own, never this test's zone, and none of them leaves both out.

// The calls that name `zoneName` among their zones (the journal lists them joined by commas).
inline std::vector<cirrak::JournalEntry> journalNaming(const std::string& zoneName) {
    std::vector<cirrak::JournalEntry> out;
    for (const auto& e : CirrakTesting::journal()) {
        std::string_view zones = e.zones;
        while (!zones.empty()) {
            size_t comma = zones.find(',');
            if (zones.substr(0, comma) == zoneName) {
                out.push_back(e);
                break;
            }
            zones.remove_prefix(comma == std::string_view::npos ? zones.size() : comma + 1);
        }
    }
    return out;
}

// The calls of the given kinds that name no zone and no record: what a request refused for
// missing arguments would make if it let a call go out.
inline std::vector<cirrak::JournalEntry> journalOfUnnamedCalls(
    std::initializer_list<std::string_view> kinds) {
    std::vector<cirrak::JournalEntry> out;
    for (const auto& e : CirrakTesting::journal())
        if (e.zones.empty() && e.records.empty() &&
            std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end())
            out.push_back(e);
    return out;
}

class CloudFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        account_ = "acct" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
        signIn(account_);
        clock_ = std::make_unique<ManualClock>();
        environment_ = std::make_shared<RecordingEnvironment>();
        PVDCloudEnvironment::Home home;
        home.identifier = U(kHome);
        home.users = {U(kAda), U(kBob)};
        environment_->home = home;
        PVDCloudEnvironment::setCurrent(environment_);
        auto defaults = PVDDefaultsManager::sharedManager();
        defaults->clearPrivateAndSharedLocalData();
        defaults->removeObjectForDefault(kMissedServiceRequestKey);
        storeCatalogue(
            {catalogueEntry(kSpotify, "Spotify", "com.spotify.client"),
             catalogueEntry(kTidal, "Tidal", "com.tidal.app"),
             catalogueEntry(kKorvaneMusicServiceIdentifier, "Music", "com.korvane.music")});
        CirrakTesting::removeFaultRules();
        CirrakTesting::clearJournal();
        CirrakTesting::setJournalEnabled(true);
        privateDB_ = PVDCirrakContainer()->privateCloudDatabase();
        sharedDB_ = PVDCirrakContainer()->sharedCloudDatabase();
    }
    void TearDown() override {
        CirrakTesting::releaseHeldOperations();
        CirrakTesting::removeFaultRules();
        CirrakTesting::setJournalEnabled(false);
        // Let callbacks still in flight run out before the next test changes the account.
        eventually([] { return PVDZonesUnderRecovery().empty(); });
        PVDCloudEnvironment::setCurrent(nullptr);
        clock_.reset();
    }
    void signIn(const std::string& account) {
        Root::root().write("/etc/cirrak.conf", "account = " + account + "\ndevice = hub\n");
    }
    static std::shared_ptr<PVDFetchCRDataOptions> options(bool create, bool userInitiated) {
        return PVDFetchCRDataOptions::make(create, userInitiated);
    }

    // The zone of (home, user), made when missing; fails the test when none comes back.
    CRRecordZonePtr zoneFor(const char* user, const CRDatabasePtr& db = nullptr) {
        Waiter<std::pair<CRRecordZonePtr, FKErrorPtr>> w;
        fetchRecordZoneFor(db ? db : privateDB_, kHome, user, options(true, false),
                           [&](CRRecordZonePtr z, FKErrorPtr e) {
                               w.set({z, e});
                           });
        auto r = w.get();
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_EQ(r->second, nullptr) << (r->second ? r->second->description() : "");
        // A new zone is found (and entered in the map) by the next search.
        Waiter<std::pair<CRRecordZonePtr, FKErrorPtr>> again;
        fetchRecordZoneFor(db ? db : privateDB_, kHome, user, options(false, false),
                           [&](CRRecordZonePtr z, FKErrorPtr e) {
                               again.set({z, e});
                           });
        auto second = again.get();
        return second && second->first ? second->first : r->first;
    }
    FKErrorPtr save(const std::vector<CRRecordPtr>& records) {
        Waiter<FKErrorPtr> w;
        modifyCRRecordWithRecordsToSave(privateDB_, records, {}, false, "", nullptr,
                                        [&](auto, auto, FKErrorPtr e) { w.set(e); });
        auto e = w.get();
        return e ? *e : CRMakeError(CRErrorInternalError, "no answer");
    }
    CRRecordPtr serviceRecord(const CRRecordZoneID& zone, const char* service, const char* user,
                              const std::string& accountName = "listener") {
        auto s = MediaService::initWithMediaServiceIdentifier(service);
        s->setAccountName(accountName);
        s->setConfigURL("https://config.example/" + std::string(service));
        auto r = createRecordWithName(service, PVServiceAccountRecordType, zone);
        populateCRRecordInfo(*r, s, PVDMakeAccessUserInfo(kHome, user), PVServiceAccountRecordType);
        return r;
    }
    CRRecordPtr defaultRecord(const CRRecordZoneID& zone, const char* service, const char* user) {
        auto s = MediaService::initWithMediaServiceIdentifier(service);
        auto r = createRecordWithName(PVDefaultServiceRecordName, PVDefaultServiceRecordType, zone);
        populateCRRecordInfo(*r, s, PVDMakeAccessUserInfo(kHome, user), PVDefaultServiceRecordType);
        return r;
    }
    std::pair<std::optional<PVDCacheList>, FKErrorPtr> syncZone(const CRRecordZoneID& zone,
                                                                const CRDatabasePtr& db = nullptr) {
        Waiter<std::pair<std::optional<PVDCacheList>, FKErrorPtr>> w;
        fetchAllRecordsForRecordZoneID(db ? db : privateDB_, zone, {}, nullptr,
                                       [&](auto cache, FKErrorPtr e) {
                                           w.set({cache, e});
                                       });
        auto r = w.get();
        EXPECT_TRUE(r);
        return r ? *r : std::pair<std::optional<PVDCacheList>, FKErrorPtr>{};
    }
    FKErrorPtr refresh(const CRDatabasePtr& db = nullptr) {
        Waiter<FKErrorPtr> w;
        refreshDatabase(db ? db : privateDB_, nullptr, [&](FKErrorPtr e) { w.set(e); });
        auto e = w.get();
        return e ? *e : CRMakeError(CRErrorInternalError, "no answer");
    }
    int64_t addFault(const std::string& kind, int64_t code, const std::string& zone = "",
                     int64_t itemCode = 0, bool hold = false, int64_t nth = 0) {
        cirrak::FaultRule rule;
        rule.kind = kind;
        rule.code = code;
        rule.zone = zone;
        rule.itemCode = itemCode;
        rule.hold = hold;
        rule.nth = nth;
        return CirrakTesting::addFaultRule(rule);
    }
    // The names of the private database's zones other than the default zone.
    std::vector<std::string> zoneNames() {
        Waiter<std::vector<std::string>> w;
        privateDB_->fetchAllRecordZones([&](std::vector<CRRecordZonePtr> zones, FKErrorPtr) {
            std::vector<std::string> names;
            for (const auto& z : zones)
                if (z->zoneID().zoneName() != CRRecordZoneDefaultName)
                    names.push_back(z->zoneID().zoneName());
            w.set(names);
        });
        return *w.get();
    }
    size_t journalCount(const std::string& kind) {
        size_t n = 0;
        for (const auto& e : CirrakTesting::journal())
            if (e.kind == kind) ++n;
        return n;
    }

    std::string account_;
    std::unique_ptr<ManualClock> clock_;
    std::shared_ptr<RecordingEnvironment> environment_;
    CRDatabasePtr privateDB_, sharedDB_;
};

}  // namespace cloud_test
