/*
 * Runs whole refreshes against a fake record layer and checks their course: the account first,
 * then the homes and left-over zones, then the private and last the shared database. A fatal error
 * keeps the run from the later steps and removes the time stamp. A non-fatal one lets it go on,
 * but when it comes from the shared refresh it is still the run's answer. Tests read the
 * callback's answer, the layer's journal, the log and the two stored stamps, which they seed with
 * stamp() where the old value matters.
 */
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "PVDDataRefresh.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

using namespace data_test;

namespace {

// A zone of the private database whose placeholder names `home` (nothing: no placeholder).
void zoneNaming(FakeRecordLayer& layer, const std::string& name, std::optional<std::string> home) {
    CRRecordZoneID zoneID(name, CRCurrentUserDefaultName);
    layer.zones.push_back(CRRecordZone::initWithZoneID(zoneID));
    if (!home) return;
    auto placeholder =
        CRRecord::initWithRecordType("Placeholder", CRRecordID(PVPlaceholderRecordName, zoneID));
    placeholder->encryptedValues().setObject(PVHomeParticipantHomeIdentifier, FKValue(*home));
    layer.records[placeholder->recordID()] = placeholder;
}

// Seeds both stamps with values a run would not write, so a test can tell apart a stamp that was
// removed, one that was kept (12.0, "old") and one that was written anew.
void stamp() {
    auto defaults = PVDDefaultsManager::sharedManager();
    defaults->setObject(FKValue(12.0), klastDataRefresh);
    defaults->setObject(FKValue(FKArray{FKValue("old")}), klastHomeRefreshed);
}

class RefreshTest : public DataTest {};

}  // namespace

TEST_F(RefreshTest, AnUnavailableAccountLooksAtNoHomeAndClearsOnlyTheTimeStamp) {
    start(homes(false));
    stamp();
    layer_->account = std::make_shared<const CRAccountInfo>(CRAccountStatusNoAccount, false, false);
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CRErrorDomain);
    EXPECT_EQ(error->code(), 6);
    // The whole journal is compared, so the account check comes first and nothing may follow it.
    EXPECT_EQ(layer_->journal(), std::vector<std::string>{"accountInfo"});
    EXPECT_TRUE(stored(klastDataRefresh).isNone());
    EXPECT_EQ(stored(klastHomeRefreshed), FKValue(FKArray{FKValue("old")}));
}

TEST_F(RefreshTest, ASuccessfulRunChecksTheHomesThenRefreshesBothDatabasesAndStamps) {
    ManualClock clock(1000.0);
    start(homes(false));
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonDomvarInitialized);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    auto j = layer_->journal();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j[j.size() - 2], "refresh private");
    EXPECT_EQ(j.back(), "refresh shared");
    EXPECT_EQ(stored(klastDataRefresh), FKValue(1000.0));
    EXPECT_EQ(stored(klastHomeRefreshed), FKValue(FKArray{FKValue(kHome)}));
    EXPECT_TRUE(capture.contains(
        "-[PVDDataRefresh performRefreshWithCompletion:] reason: DomvarInitialized delay: "
        "0.000000"));
}

TEST_F(RefreshTest, ADelayedRunAnswersAtOnceAndRunsLaterOnTheMainQueue) {
    ManualClock clock;
    start(homes(false));
    LogCapture capture;
    {
        // The answer object and the test's hold on the run end with this block, before the clock
        // moves, so the pending work has to keep alive what it needs.
        Answer<bool, FKErrorPtr> answer;
        PVDDataRefresh::initWithReason(PVDDataRefreshReasonCirrakDugrelIdentityLoss, 90)
            ->performRefreshWithCompletion(answer.callback());
        auto [ok, error] = answer.get();
        EXPECT_TRUE(ok);
        EXPECT_FALSE(error);
    }  // the caller lets go of the run
    EXPECT_TRUE(
        capture.contains("Scheduling Refresh task after 90.000000 with reason: "
                         "CirrakDugrelIdentityLoss"));
    // At 89 seconds no zone may have been touched; one second more reaches the delay of 90. The
    // run then goes through the main queue, so its end has to be waited for.
    clock.advance(89);
    EXPECT_EQ(layer_->count("zone"), 0u);
    clock.advance(1);
    EXPECT_TRUE(eventually([&] {
        return capture.contains("Successfully updated data after CirrakDugrelIdentityLoss");
    }));
    EXPECT_EQ(layer_->count("accountInfo"), 1u) << "the account is not checked again";
    EXPECT_EQ(layer_->count("refresh shared"), 1u);
}

TEST_F(RefreshTest, FailuresAnswerAndStampAsTheTableSays) {
    auto fatal = CRMakeError(CRErrorPermissionFailure);
    auto network = CRMakeError(CRErrorNetworkFailure);
    // The time stamp has three outcomes: a fatal error removes it, a successful run writes it, and
    // a non-fatal error of the shared refresh fails the run but leaves the old 12.0. A fatal home
    // is answered with the run's own domain and code 0; the other fatal errors come through with
    // the domain and code that were injected.
    struct Case {
        const char* name;
        std::function<void(FakeRecordLayer&)> fault;
        bool ok;
        std::string domain;
        int64_t code;
        bool stampsCleared;  // "lastDataRefresh" removed
        bool sharedRefreshed;
    } cases[] = {
        {"per-home fatal", [&](FakeRecordLayer& l) { l.zoneErrors[kHome] = fatal; }, false,
         PVCirrakErrorDomain, 0, true, false},
        {"per-home not fatal", [&](FakeRecordLayer& l) { l.zoneErrors[kHome] = network; }, true, "",
         0, false, true},
        {"zombie fatal",
         [&](FakeRecordLayer& l) {
             l.zones.push_back(CRRecordZone::initWithZoneID({"z", CRCurrentUserDefaultName}));
             l.zonesError = fatal;
         },
         false, CRErrorDomain, CRErrorPermissionFailure, true, false},
        {"zombie not fatal",
         [&](FakeRecordLayer& l) {
             l.zones.push_back(CRRecordZone::initWithZoneID({"z", CRCurrentUserDefaultName}));
             l.zonesError = network;
         },
         true, "", 0, false, true},
        {"private fatal",
         [&](FakeRecordLayer& l) { l.refreshErrors[CRDatabaseScopePrivate] = fatal; }, false,
         CRErrorDomain, CRErrorPermissionFailure, true, false},
        // A non-fatal private error gives way to the shared refresh's outcome.
        {"private not fatal",
         [&](FakeRecordLayer& l) { l.refreshErrors[CRDatabaseScopePrivate] = network; }, true, "",
         0, false, true},
        {"shared not fatal",
         [&](FakeRecordLayer& l) { l.refreshErrors[CRDatabaseScopeShared] = network; }, false,
         CRErrorDomain, CRErrorNetworkFailure, false, true},
        {"shared fatal",
         [&](FakeRecordLayer& l) { l.refreshErrors[CRDatabaseScopeShared] = fatal; }, false,
         CRErrorDomain, CRErrorPermissionFailure, true, true},
    };
    start(homes(false));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Layer and stamps are set anew for each case, since the case before may have left errors
        // in the one and removed the other.
        layer_ = std::make_shared<FakeRecordLayer>();
        PVDRecordLayerTesting::setShared(layer_);
        k.fault(*layer_);
        stamp();
        auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
        EXPECT_EQ(ok, k.ok);
        if (k.domain.empty()) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), k.domain);
            EXPECT_EQ(error->code(), k.code);
        }
        EXPECT_EQ(stored(klastDataRefresh).isNone(), k.stampsCleared);
        // The line above only shows whether a stamp exists. A failed run that keeps it must also
        // leave the seeded value, not write the current time.
        if (!k.ok && !k.stampsCleared) {
            EXPECT_EQ(stored(klastDataRefresh), FKValue(12.0));
        }
        EXPECT_FALSE(stored(klastHomeRefreshed).isNone()) << "the homes list is never cleared";
        // The shared refresh is the last step, so it is counted even where it is the one that
        // fails; errors that stop the run earlier leave the count at 0.
        EXPECT_EQ(layer_->count("refresh shared"), k.sharedRefreshed ? 1u : 0u);
    }
}

TEST_F(RefreshTest, HomesWithoutSpeakerOrMultiUserAreLeftOut) {
    // The two flags stand for a speaker and for multi-user. With both off no home is left, and the
    // run fails instead of succeeding with nothing to do.
    start(homes(false, {HomeSpec{kHome, false, false}}), false);
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), PVErrorDomain);
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(*error->userInfo().at(PVUserInfoErrorStringKey).asString(),
              "Failed to perform refresh. No valid accessories in home to setup.");
    EXPECT_TRUE(capture.containsFragment("HomeMUEnabled = NO AND User does not have any Caldras"));
    EXPECT_EQ(layer_->count("zone"), 0u);
}

TEST_F(RefreshTest, MultiUserQualifiesAHomeWithoutASpeaker) {
    start(homes(false, {HomeSpec{kHome, false, true}, HomeSpec{kCabin, false, false}}), false);
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_TRUE(ok);
    EXPECT_EQ(layer_->count(std::string("zone ") + kHome), 1u);
    EXPECT_EQ(layer_->count(std::string("zone ") + kCabin), 0u);
    EXPECT_EQ(stored(klastHomeRefreshed), FKValue(FKArray{FKValue(kHome)}));
}

TEST_F(RefreshTest, ZombieZonesGoOnAPhoneAndNeverOnAHub) {
    start(homes(false));
    auto prepare = [&] {
        layer_ = std::make_shared<FakeRecordLayer>();
        PVDRecordLayerTesting::setShared(layer_);
        zoneNaming(*layer_, CRRecordZoneDefaultName, std::nullopt);
        zoneNaming(*layer_, "alive", std::string(kHome));
        zoneNaming(*layer_, "other-home", std::string(kCabin));
        zoneNaming(*layer_, "no-placeholder", std::nullopt);
        zoneNaming(*layer_, "bad-uuid", std::string("not a uuid"));
        zoneNaming(*layer_, "unreadable", std::string(kHome));
        // This zone names a present home, but its placeholder cannot be read. Taking the failed
        // fetch for a missing placeholder would delete a zone that is in use.
        layer_->placeholderErrors["unreadable"] = CRMakeError(CRErrorNetworkFailure);
    };
    prepare();
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_TRUE(ok) << "a failed placeholder fetch is not fatal";
    // A set, since the order of the deletions does not matter; 11 is the length of "deleteZone "
    // with its space, so the zone's name remains.
    std::set<std::string> deleted;
    for (const auto& c : layer_->journal())
        if (c.rfind("deleteZone ", 0) == 0) deleted.insert(c.substr(11));
    EXPECT_EQ(deleted, (std::set<std::string>{"other-home", "no-placeholder", "bad-uuid"}));
    // The default zone has no placeholder either, so it must be passed over before the placeholder
    // check, which would otherwise have it deleted.
    EXPECT_EQ(layer_->count(std::string("fetchRecord ") + CRRecordZoneDefaultName), 0u);

    // Either setting alone makes the device a hub, and a hub does not even ask for the list of
    // zones.
    for (const char* conf : {"velmora = 1\n", "audio_accessory = 1\n"}) {
        device(conf);
        prepare();
        std::tie(ok, error) = run(PVDDataRefreshReasonHomeAdded);
        EXPECT_TRUE(ok);
        EXPECT_EQ(layer_->count("fetchAllZones"), 0u) << conf;
        EXPECT_EQ(layer_->count("deleteZone"), 0u) << conf;
    }
}

TEST_F(RefreshTest, ZonesThatLostTheirIdentityGoToRecovery) {
    start(homes(false));
    CRRecordZoneID lost("lost", CRCurrentUserDefaultName);
    // The missing identity is reported for one zone inside a partial failure, so the run has to
    // look into the per-zone errors both to find the zone and to judge whether the failure is
    // fatal.
    layer_->zonesError = CRMakePartialFailure({{lost, CRMakeError(CRErrorMissingDugrelIdentity)}});
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    // The zones go to recovery once the step has answered.
    EXPECT_TRUE(eventually([&] { return layer_->count("recover lost users 1") == 1; }));
    EXPECT_TRUE(capture.containsFragment("Zones with DugrelIdentity Lost"));
    // A missing identity is fatal: the run ends before the databases.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity));
    EXPECT_EQ(layer_->count("refresh private"), 0u);
}
