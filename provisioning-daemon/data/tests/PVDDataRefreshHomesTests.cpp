/*
 * Runs whole refreshes against a fake record layer and checks what happens to each home's zone:
 * which records are saved, when the zone is shared, which errors end the run and how share
 * time-outs are counted and retried. A test calls start(), places records or errors in layer_,
 * calls run() and then reads the journals, the log and the stored defaults. Retry counts and
 * scheduler calls carry over between runs inside a test, so the order of runs and checks matters.
 */
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "PVDDataRefresh.h"
#include "system/LogTesting.h"

using namespace data_test;

namespace {

const std::string kSaveDefault = std::string("save ") + PVDefaultServiceRecordName;

CRRecordID musicIn(const char* user) {
    return CRRecordID(kMusicID, FakeRecordLayer::zoneOf(U(user)));
}
CRRecordID defaultIn(const char* user) {
    return CRRecordID(PVDefaultServiceRecordName, FakeRecordLayer::zoneOf(U(user)));
}

// Both record types get the same music identifier, and neither gets a home or user identifier. A
// test that later finds those fields on a seeded record therefore knows that the run wrote them.
void put(FakeRecordLayer& layer, const CRRecordID& id, const char* type) {
    auto r = CRRecord::initWithRecordType(type, id);
    r->encryptedValues().setObject(MediaServiceIdentifier, FKValue(kMusicID));
    layer.records[id] = r;
}

// An error counts as a time-out only when both domain and code match;
// OtherShareErrorsChangeNoCount changes one of the two at a time.
FKErrorPtr timeout() {
    return FKError::errorWithDomain(domvar::DVErrorDomain, 8);
}

std::string retryKey(const char* home) {
    return std::string("CRShareErrorRetryCount_") + home;
}

std::vector<std::string> shareRetryCalls() {
    std::vector<std::string> calls;
    for (const auto& r : FKBackgroundActivitySchedulerTestingJournal())
        if (r.identifier == kBackgroundActivityUserShareRetryTaskIdentifier)
            calls.push_back(r.call);
    return calls;
}

class HomesTest : public DataTest {};

}  // namespace

TEST_F(HomesTest, MissingRecordsAreMadeTheDefaultPointingAtTheMusicRecord) {
    // The saves are listed in the order they must happen. With only the default present, the music
    // record is made first and the default is then saved again, although it already existed.
    struct Case {
        const char* name;
        bool music, defaults;
        std::vector<std::string> saves;
    } cases[] = {
        {"empty zone", false, false, {std::string("save ") + kMusicID, kSaveDefault}},
        {"music only", true, false, {kSaveDefault}},
        {"default only", false, true, {std::string("save ") + kMusicID, kSaveDefault}},
        {"both", true, true, {}},
    };
    start(homes(false));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh layer for each case starts without records; otherwise those made by one case
        // would satisfy the next.
        layer_ = std::make_shared<FakeRecordLayer>();
        PVDRecordLayerTesting::setShared(layer_);
        if (k.music) put(*layer_, musicIn(kOwner), PVServiceAccountRecordType);
        if (k.defaults) put(*layer_, defaultIn(kOwner), PVDefaultServiceRecordType);
        auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
        EXPECT_TRUE(ok);
        std::vector<std::string> saves;
        for (const auto& c : layer_->journal())
            if (c.rfind("save ", 0) == 0) saves.push_back(c);
        EXPECT_EQ(saves, k.saves);
        EXPECT_EQ(layer_->count(std::string("zone ") + kHome + " create"), 1u);
        EXPECT_EQ(layer_->count("share"), 0u) << "an owner's zone is never shared";
        auto music = layer_->record(musicIn(kOwner));
        auto defaults = layer_->record(defaultIn(kOwner));
        ASSERT_TRUE(music && defaults);
        EXPECT_EQ(defaults->encryptedValues().objectForKey(MediaServiceIdentifier),
                  FKValue(kMusicID));
        if (!k.music) {
            EXPECT_EQ(music->recordType(), PVServiceAccountRecordType);
            EXPECT_EQ(music->encryptedValues().objectForKey(PVHomeParticipantHomeIdentifier),
                      FKValue(kHome));
            EXPECT_EQ(music->encryptedValues().objectForKey(PVHomeParticipantHomeUserIdentifier),
                      FKValue(kOwner));
        }
        // In the default-only case put() left out the user identifier, so finding it here shows
        // that the run rewrote the existing default.
        if (!k.defaults || !k.music) {
            EXPECT_EQ(defaults->encryptedValues().objectForKey(PVHomeParticipantHomeUserIdentifier),
                      FKValue(kOwner));
        }
    }
}

TEST_F(HomesTest, AMembersZoneIsSharedOnceItsRecordsAreInPlace) {
    start(homes(true));
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_TRUE(ok);
    auto j = layer_->journal();
    auto share = std::find(j.begin(), j.end(), std::string("share ") + kHome);
    auto lastSave = std::find(j.rbegin(), j.rend(), kSaveDefault);
    ASSERT_NE(share, j.end());
    ASSERT_NE(lastSave, j.rend());
    // The reverse iterator is turned into a forward index: in a journal of five entries with the
    // save at index 3, rend() - lastSave is 4 and the result is 3, so a share at index 4 passes.
    EXPECT_GT(share - j.begin(), j.rend() - lastSave - 1);
    EXPECT_TRUE(capture.contains(
        std::string("Successfully shared data with owner for participant ") + kMember));
}

TEST_F(HomesTest, AnUnreadableAccountTokenIsLoggedButNeverItsBytes) {
    start(homes(true));
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is outside
    // that range, so the token cannot become a string.
    layer_->shareToken = FKData{'o', 'k', 0xC3, 0x28};  // not UTF-8
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(capture.contains("Generated Nil token from accountAuthToken"));
    for (const auto& line : capture.messages()) EXPECT_EQ(line.find("ok\xC3"), std::string::npos);
    // A readable token is not logged either.
    capture.clear();
    layer_->shareToken = FKData{'s', 'e', 'c', 'r', 'e', 't', '7'};
    run(PVDDataRefreshReasonHomeAdded);
    EXPECT_FALSE(capture.contains("Generated Nil token from accountAuthToken"));
    EXPECT_FALSE(capture.containsFragment("secret7"));
}

TEST_F(HomesTest, AFetchErrorOtherThanUnknownItemAnswersIt) {
    start(homes(false));
    // The fake zone holds no records, yet nothing may be saved: a failed fetch does not tell
    // whether the records exist, so it must not be taken for a missing record.
    layer_->fetchRecordsError = CRMakeError(CRErrorPermissionFailure);
    LogCapture capture;
    auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_FALSE(ok) << "permission failure is fatal";
    EXPECT_EQ(layer_->count("save"), 0u);
    EXPECT_TRUE(capture.containsFragment("Error is Fatal YES"));

    // A missing catalogue entry of the first-party service answers code 7, which is not fatal.
    layer_->fetchRecordsError = nullptr;
    layer_->music = nullptr;
    std::tie(ok, error) = run(PVDDataRefreshReasonHomeAdded);
    EXPECT_TRUE(ok);
    EXPECT_EQ(layer_->count("save"), 0u);
}

TEST_F(HomesTest, AFatalHomeStaysFatalWhateverAnswersAfterIt) {
    auto fatal = CRMakeError(CRErrorPermissionFailure);
    auto network = CRMakeError(CRErrorNetworkFailure);
    start(homes(false, {HomeSpec{kHome}, HomeSpec{kCabin}}));
    // Both orders are needed. With the fatal home first, a later harmless answer must not replace
    // it; with it last, it must still be picked up after a non-fatal one.
    for (bool fatalFirst : {true, false}) {
        layer_ = std::make_shared<FakeRecordLayer>();
        PVDRecordLayerTesting::setShared(layer_);
        // The homes are checked in the home manager's order; the fake answers at once.
        layer_->zoneErrors[kHome] = fatalFirst ? fatal : network;
        layer_->zoneErrors[kCabin] = fatalFirst ? network : fatal;
        auto [ok, error] = run(PVDDataRefreshReasonHomeAdded);
        EXPECT_FALSE(ok) << fatalFirst;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), PVCirrakErrorDomain);
    }
}

TEST_F(HomesTest, ShareTimeOutsRetryUpToTheLimit) {
    start(homes(true));
    LogCapture capture;
    for (uint64_t n = 1; n <= 4; ++n) {
        layer_->shareAnswers.push_back(timeout());
        auto [ok, error] = run(PVDDataRefreshReasonDomvarError);
        EXPECT_TRUE(ok) << "a time-out is not fatal";
        // The stored count goes 1, 2, 3 and then stays at 3, because the fourth time-out finds the
        // limit reached and does not add to it.
        uint64_t expected = std::min<uint64_t>(n, 3);
        EXPECT_EQ(stored(retryKey(kHome)), FKValue(uint64_t(expected))) << n;
    }
    EXPECT_TRUE(capture.contains("Hit max retry count, aborting.."));
    // Each of the first three replaced a pending retry and scheduled one; the fourth cancelled.
    EXPECT_EQ(shareRetryCalls(),
              (std::vector<std::string>{"invalidate", "schedule", "invalidate", "schedule",
                                        "invalidate", "schedule", "invalidate"}));
    for (const auto& r : FKBackgroundActivitySchedulerTestingJournal())
        if (r.call == "schedule") {
            EXPECT_EQ(r.interval, pvdata::PVCRShareTimeoutRetryIntervalInSecs);
            EXPECT_FALSE(r.repeats);
        }
}

TEST_F(HomesTest, StoredCountsAboveTheLimitOrOfTheWrongKind) {
    start(homes(true));
    auto defaults = PVDDefaultsManager::sharedManager();
    // A count above a lowered limit stops at once.
    defaults->setObject(FKValue(uint64_t(7)), retryKey(kHome));
    layer_->shareAnswers.push_back(timeout());
    run(PVDDataRefreshReasonHomeAdded);
    EXPECT_EQ(stored(retryKey(kHome)), FKValue(uint64_t(7)));
    // Checked before the loop below, whose runs add scheduler calls of their own.
    EXPECT_EQ(shareRetryCalls(), std::vector<std::string>{"invalidate"});
    // A count of the wrong kind reads as none.
    for (FKValue odd : {FKValue("2"), FKValue(FKArray{}), FKValue(int64_t(-4))}) {
        // Each value ends as 1, that is none plus this time-out. Reading the text as a number
        // would give 3, and accepting -4 would give -3.
        defaults->setObject(odd, retryKey(kHome));
        layer_->shareAnswers.push_back(timeout());
        run(PVDDataRefreshReasonHomeAdded);
        EXPECT_EQ(stored(retryKey(kHome)), FKValue(uint64_t(1))) << odd.description();
    }
}

TEST_F(HomesTest, OtherShareErrorsChangeNoCount) {
    start(homes(true));
    for (auto error : {FKError::errorWithDomain(domvar::DVErrorDomain, 5),
                       FKError::errorWithDomain(CRErrorDomain, 8)}) {
        layer_->shareAnswers.push_back(error);
        run(PVDDataRefreshReasonHomeAdded);
    }
    EXPECT_TRUE(stored(retryKey(kHome)).isNone());
    EXPECT_TRUE(shareRetryCalls().empty());
}

TEST_F(HomesTest, TheRetryActivityResetsCountsOnlyForHomesThatShared) {
    start(homes(true));
    auto defaults = PVDDefaultsManager::sharedManager();
    auto retry = [&] {
        LogCapture capture;
        int finished = 0;
        PVDDataRefresh::_performShareRetry(
            [&](FKBackgroundActivityScheduler::Result r) { finished += r == 1; });
        // There is no wait before this check, so the callback has to arrive before
        // _performShareRetry returns. The refresh itself may still be going, which is why the log
        // is polled next.
        EXPECT_EQ(finished, 1) << "the activity finishes at once";
        EXPECT_TRUE(
            eventually([&] { return capture.contains("Successfully synched data with Cirrak"); }));
    };
    // The run resets the counts after it logged its success, one key after another in the
    // keys' order (kHome's before kCabin's): once kCabin's count is reset, kHome's was passed.
    auto cabinReset = [] {
        return eventually([] { return stored(retryKey(kCabin)) == FKValue(uint64_t(0)); });
    };
    // The share times out again: that home keeps its grown count, so the retries can end.
    defaults->setObject(FKValue(uint64_t(1)), retryKey(kHome));
    // kCabin's count of 2 serves as a marker: it falls to 0 when the run reaches the reset, which
    // tells the test when kHome's count can be read.
    defaults->setObject(FKValue(uint64_t(2)), retryKey(kCabin));
    layer_->shareAnswers.push_back(timeout());
    retry();
    EXPECT_TRUE(cabinReset());
    // The time-out raised 1 to 2 and the reset left it alone. Were it set to 0, a home that keeps
    // timing out would never reach the limit.
    EXPECT_EQ(stored(retryKey(kHome)), FKValue(uint64_t(2)));
    // The share succeeds: every count goes back to 0 (kept, not removed).
    defaults->setObject(FKValue(uint64_t(2)), retryKey(kCabin));
    retry();
    EXPECT_TRUE(cabinReset());
    EXPECT_EQ(stored(retryKey(kHome)), FKValue(uint64_t(0)));
}
