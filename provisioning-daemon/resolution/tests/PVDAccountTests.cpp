/*
 * Checks when an account counts as having a valid subscription and how long that answer is kept.
 * One fixture puts a scripted store behind the check, so a test can choose a capability value, an
 * error or no answer; the other runs the platform's store on JSON files under a temporary device
 * root. Time comes from a manual clock, so expiry and time-out are reached by advancing it. The
 * subscription cache is shared by the whole process, so both fixtures reset it before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "PVDAccount.h"
#include "accora/AccoraTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "melvracloud/MelvraCloudTesting.h"
#include "sonvaro/SonvaroTesting.h"
#include "system/ClockTesting.h"

namespace {

const FKUUID kBob = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000002");
const FKUUID kNobody = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-0000000000FF");

// One account; its status answers as the test says: capabilities, an error, or never.
class FakeStore final : public PVDAccountStore {
  public:
    enum class Mode { Capabilities, Error, Silent };
    Mode mode = Mode::Capabilities;
    uint64_t capabilities = 1;
    bool localContent = false;
    // Atomic because the check may run on another thread, as in the time-out test.
    std::atomic<int> requests{0};
    std::mutex mu;
    // Handler of a request left open in Silent mode. It is guarded by mu, since the checking
    // thread stores it and the test thread picks it up.
    std::function<void(std::optional<uint64_t>, FKErrorPtr)> held;

    std::optional<PVDStoreAccount> accountWithHomeUserIdentifier(const FKUUID& u) override {
        if (u == kBob) return PVDStoreAccount{"bob@example.net", "QX-BOB", {u}};
        return std::nullopt;
    }
    std::optional<PVDStoreAccount> activeAccount() override { return std::nullopt; }
    void performSubscriptionStatusRequest(
        const std::string&, std::function<void(std::optional<uint64_t>, FKErrorPtr)> h) override {
        ++requests;
        if (mode == Mode::Capabilities) return h(capabilities, nullptr);
        if (mode == Mode::Error)
            return h(std::nullopt, FKError::make("MWErrorDomain", 2, "offline"));
        std::lock_guard<std::mutex> guard(mu);
        held = std::move(h);
    }
    bool accountHasLocalPlayableContent(const std::string&) override { return localContent; }
};

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PVDAccount::resetSubscriptionCacheForTesting();
        PVDAccountStore::setShared(store_);
    }
    void TearDown() override {
        // The shared store outlives the fixture, so the fake is taken out again before the next
        // test.
        PVDAccountStore::setShared(nullptr);
        PVDAccount::resetSubscriptionCacheForTesting();
    }
    bool valid(const FKUUID& u) {
        return PVDAccount::initWithHomeUserIdentifier(u)->hasValidSubscription();
    }

    FKTemporaryDeviceRoot root_{"provisad-account"};
    ManualClock clock_;
    std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
};

TEST_F(AccountTest, StatusIsAskedOncePerAccountWithinSixtySeconds) {
    // Zero capabilities make the account invalid, and that negative answer is cached too: at 59
    // seconds the changed value is not seen yet, at 59 + 2 = 61 it is, after a second request.
    store_->capabilities = 0;
    EXPECT_FALSE(valid(kBob));
    store_->capabilities = 1;
    clock_.advance(59);
    EXPECT_FALSE(valid(kBob));
    EXPECT_EQ(store_->requests, 1);
    clock_.advance(2);
    EXPECT_TRUE(valid(kBob));
    EXPECT_EQ(store_->requests, 2);
}

TEST_F(AccountTest, WithoutAccountOrWithAStatusErrorLocalContentDecides) {
    EXPECT_FALSE(PVDAccount::initWithHomeUserIdentifier(std::nullopt));
    // A user unknown to the store is invalid without any status request, while passing no user at
    // all yields no account object.
    EXPECT_FALSE(valid(kNobody));
    EXPECT_EQ(store_->requests, 0);

    store_->mode = FakeStore::Mode::Error;
    store_->localContent = true;
    EXPECT_TRUE(valid(kBob));
    // The clock has not moved, so an answer cached by the first check could otherwise hide the
    // change in local content.
    PVDAccount::resetSubscriptionCacheForTesting();
    store_->localContent = false;
    EXPECT_FALSE(valid(kBob));
}

TEST_F(AccountTest, AnUnansweredStatusCountsAsValidAndALateAnswerChangesNothing) {
    store_->mode = FakeStore::Mode::Silent;
    // The check blocks until it has an answer or times out, so it runs on another thread while
    // this one moves the clock.
    auto answer = std::async(std::launch::async, [&] { return valid(kBob); });
    // The wait is bounded by the clock: move it on until the check gives up.
    for (int i = 0;
         i < 5000 && answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i)
        clock_.advance(1);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    std::function<void(std::optional<uint64_t>, FKErrorPtr)> late;
    {
        std::lock_guard<std::mutex> guard(store_->mu);
        late = store_->held;
    }
    ASSERT_TRUE(late);
    // Zero would turn the account invalid if it were taken in, so the true result below shows that
    // the late reply did not replace the cached one.
    late(uint64_t(0), nullptr);
    EXPECT_TRUE(valid(kBob));  // still the cached time-out answer
    EXPECT_EQ(store_->requests, 1);
}

// The platform's store: accounts, subscription status and the media library from their
// fixtures below the device root.
class PlatformAccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PVDAccount::resetSubscriptionCacheForTesting();
        AQTestingWriteAccounts(R"({"accounts": [
            {"username": "bob@example.net", "QXID": "QX-BOB", "active": true,
             "homeUserIdentifiers": ["AAAAAAAA-0000-0000-0000-000000000002"]}]})");
        MWTestingClearRequests();
    }
    void TearDown() override { PVDAccount::resetSubscriptionCacheForTesting(); }
    bool valid(const FKUUID& u) {
        return PVDAccount::initWithHomeUserIdentifier(u)->hasValidSubscription();
    }

    FKTemporaryDeviceRoot root_{"provisad-platform-account"};
    ManualClock clock_;
};

TEST_F(PlatformAccountTest, ValidityComesFromTheStatusOrTheLocalLibrary) {
    // Rows two and three share a library with a non-purgeable asset: capabilities of 2 give false
    // and an error gives true, so the library decides after an error but not after an answered
    // status. Rows one and two show that a non-zero value alone is not enough.
    struct Row {
        const char* status;
        const char* library;
        bool expected;
    } rows[] = {
        {R"({"QX-BOB": {"capabilities": 1}})", "{}", true},
        {R"({"QX-BOB": {"capabilities": 2}})", R"({"QX-BOB": [{"hasNonPurgeableAsset": true}]})",
         false},
        {R"({"QX-BOB": {"error": 3}})", R"({"QX-BOB": [{"hasNonPurgeableAsset": true}]})", true},
        {R"({"QX-BOB": {"error": 3}})", R"({"QX-BOB": [{"hasNonPurgeableAsset": false}]})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.status) + " " + row.library);
        // The rows use the same account and the clock stands still, so without this reset the
        // first answer would serve later rows and the count of four requests, one per row, would
        // not be reached.
        PVDAccount::resetSubscriptionCacheForTesting();
        MWTestingWriteSubscriptions(row.status);
        SNTestingWriteLibrary(row.library);
        EXPECT_EQ(valid(kBob), row.expected);
    }
    EXPECT_EQ(MWTestingRequestCount("QX-BOB"), 4u);
    EXPECT_FALSE(valid(kNobody));
    ASSERT_TRUE(PVDAccount::activeMelvraAccount());
    EXPECT_EQ(PVDAccount::activeMelvraAccount()->username, "bob@example.net");
    EXPECT_EQ(PVDAccount::initWithHomeUserIdentifier(kBob)->MelvraAccountName(), "bob@example.net");
}

}  // namespace
