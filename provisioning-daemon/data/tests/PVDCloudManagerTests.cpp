/*
 * Drives the cloud manager against a scripted database layer, layer_, which hands out prepared
 * accounts and errors and keeps a journal of the calls it gets. Account notifications go straight
 * to the handler and are followed through the serial queue to the stored flag, the remembered
 * account and the refresh requests. Other tests cover access queries, subscription retries on a
 * hand-driven clock, and pushes routed by database scope. Account handling is asynchronous, so
 * those tests settle the queue, or poll with eventually, before they read results.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DataTestSupport.h"
#include "PVDCloudManager.h"
#include "cirrak/CRNotification.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

using namespace data_test;

namespace {

// With only a status given, the account passes both the encryption and the credentials check, so a
// test turns off just the condition it is about. A different who makes it another account.
CRAccountInfoPtr account(int64_t status, bool encryption = true, bool credentials = true,
                         const char* who = "u1") {
    return std::make_shared<const CRAccountInfo>(status, encryption, credentials, who);
}

class CloudManagerTest : public DataTest {
  protected:
    void SetUp() override {
        DataTest::SetUp();
        cloud_ = PVDCloudManager::create();
    }
    void TearDown() override {
        cloud_.reset();
        DataTest::TearDown();
    }
    // One account notification, handled to its end.
    void notify() {
        cloud_->_handleCRAccountStatusChanged({CRAccountChangedNotification, {}, {}});
        settle();
    }
    // An empty block sent with dispatch_sync returns once the blocks queued before it on the
    // serial queue have run. Three rounds also cover handling that queues a further block from
    // within the queue, which a single round could miss. Calling this on the serial queue itself
    // would deadlock.
    void settle() {
        for (int i = 0; i < 3; ++i) dispatch_sync(cloud_->serialQueue(), [] {});
    }
    std::shared_ptr<PVDCloudManager> cloud_;
};

}  // namespace

TEST_F(CloudManagerTest, AccountChangesNoteTheAccountAndRefreshOnce) {
    PVDDataRefreshTesting::RecordingRuns runs;
    auto defaults = PVDDefaultsManager::sharedManager();
    // An entry must exist beforehand, or the check that it is gone would pass without any removal.
    defaults->setObject(FKValue(FKArray{}), kPrivateDatabaseKeyData);

    // No account: the local cloud data goes and the flag is false.
    layer_->account = account(CRAccountStatusNoAccount, false, false);
    notify();
    EXPECT_EQ(stored(kCRAccountSupportsDugrelKey), FKValue(false));
    EXPECT_TRUE(stored(kPrivateDatabaseKeyData).isNone());
    EXPECT_TRUE(runs.runs().empty());

    // An available account without valid credentials is not stored and asks for nothing.
    layer_->account = account(CRAccountStatusAvailable, true, false);
    notify();
    EXPECT_FALSE(cloud_->accountInfo());
    EXPECT_TRUE(runs.runs().empty());

    // With encryption and credentials: true, and one refresh with reason 6.
    layer_->account = account(CRAccountStatusAvailable);
    notify();
    EXPECT_EQ(stored(kCRAccountSupportsDugrelKey), FKValue(true));
    // settle only follows the serial queue, so the start of the refresh is polled for.
    EXPECT_TRUE(eventually([&] { return runs.runs().size() == 1; }));
    EXPECT_EQ(runs.runs(), std::vector<std::string>{"refresh CirrakNotification"});

    // The same account again is skipped; another account with encryption is stored silently.
    LogCapture capture;
    notify();
    EXPECT_TRUE(capture.contains("AccountInfo is the same, skipping update"));
    // Only the user name differs from the stored account, which is enough to get past the sameness
    // check. The flag is already true here, and the run count stays at 1.
    layer_->account = account(CRAccountStatusAvailable, true, true, "u2");
    notify();
    EXPECT_TRUE(capture.contains("Dugrel enabled on device, skipping data refresh"));
    EXPECT_EQ(runs.runs().size(), 1u);

    // An account without encryption writes false and forgets the stored one.
    layer_->account = account(CRAccountStatusAvailable, false);
    notify();
    EXPECT_EQ(stored(kCRAccountSupportsDugrelKey), FKValue(false));
    EXPECT_FALSE(cloud_->accountInfo());
    EXPECT_TRUE(capture.contains("*** Device does not support Encryption ***"));
}

TEST_F(CloudManagerTest, OneAccountCheckAtATime) {
    PVDDataRefreshTesting::RecordingRuns runs;
    // Holding back the account answer keeps the first check open while the second notification
    // comes in.
    layer_->holdAccount = true;
    cloud_->_handleCRAccountStatusChanged({CRAccountChangedNotification, {}, {}});
    cloud_->_handleCRAccountStatusChanged({CRIdentityUpdateNotification, {}, {}});
    settle();
    EXPECT_EQ(layer_->count("accountInfo"), 1u);
    EXPECT_TRUE(cloud_->isAccountCheckInProgress());
    layer_->releaseAccount();
    EXPECT_FALSE(cloud_->isAccountCheckInProgress());
    // The total is 2 rather than 3 because the notification that arrived during the check was
    // dropped, not saved for later.
    notify();
    EXPECT_EQ(layer_->count("accountInfo"), 2u);
}

// The check is over once the account is handed to the serial queue, before it is handled there:
// a change that arrives while the account is handled starts a check of its own.
TEST_F(CloudManagerTest, TheCheckIsOverBeforeTheAccountIsHandled) {
    layer_->account = account(CRAccountStatusAvailable, true, false);
    // -1 stands for a hook that never fired, so the final 0 proves both that the message was
    // logged and that the flag was already down. It is atomic because the hook runs on whichever
    // thread logs.
    std::atomic<int> inProgress{-1};
    auto cloud = cloud_;
    LogTestingSetCaptureHook([cloud, &inProgress](const LogRecord& r) {
        if (r.message == "User does not have valid credentials on account, skipping")
            inProgress = cloud->isAccountCheckInProgress();
    });
    notify();
    // The hook refers to the local inProgress, so it must be removed before the test returns.
    LogTestingSetCaptureHook({});
    EXPECT_EQ(inProgress.load(), 0);
}

TEST_F(CloudManagerTest, AccessIsAvailableOnlyWithAnEncryptedAccount) {
    auto failure = CRMakeError(CRErrorNetworkFailure);
    // A false answer does not imply an error: an undetermined status gives false and none, while a
    // missing or restricted account, or one without encryption, gives the service-unavailable
    // code. An error from the account request keeps its own code.
    struct Case {
        CRAccountInfoPtr info;
        FKErrorPtr error;
        bool available;
        int64_t code;  // -1: no error
    } cases[] = {
        {account(CRAccountStatusAvailable), nullptr, true, -1},
        {account(CRAccountStatusAvailable, false), nullptr, false, CRErrorServiceUnavailable},
        {account(CRAccountStatusCouldNotDetermine), nullptr, false, -1},
        {account(CRAccountStatusNoAccount), nullptr, false, CRErrorServiceUnavailable},
        {account(CRAccountStatusRestricted), nullptr, false, CRErrorServiceUnavailable},
        {nullptr, failure, false, CRErrorNetworkFailure},
    };
    for (const auto& k : cases) {
        layer_->account = k.info;
        layer_->accountError = k.error;
        Answer<bool, FKErrorPtr> a;
        cloud_->isCirrakAccessAvailable(a.callback());
        auto [available, error] = a.get();
        EXPECT_EQ(available, k.available);
        if (k.code < 0) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), CRErrorDomain);
            EXPECT_EQ(error->code(), k.code);
        }
    }
    EXPECT_FALSE(cloud_->accountInfo()) << "the check keeps no state";
    LogCapture capture;
    cloud_->isCirrakAccessAvailable(nullptr);
    EXPECT_TRUE(
        capture.contains("-[PVDCloudManager isCirrakAccessAvailable:], nil completion handler"));
}

TEST_F(CloudManagerTest, SubscriptionRetriesFollowTheServersDelayAndStop) {
    ManualClock clock;
    auto container = layer_->cirrakContainer();
    auto privateDB = container->privateCloudDatabase();
    auto sharedDB = container->sharedCloudDatabase();
    auto limited = [](double after) {
        return CRMakeError(CRErrorRequestRateLimited, {}, {{CRErrorRetryAfterKey, FKValue(after)}});
    };
    // Rate limited with a retry-after of 2 s: tried again 3 s later.
    layer_->subscriptionAnswers = {limited(2), CRMakeError(CRErrorServiceUnavailable), limited(0)};
    cloud_->addSubscriptionForDatabase(privateDB);
    EXPECT_EQ(layer_->count("subscribe com.korvane.pvd.privateDatabaseSubscription"), 1u);
    clock.advance(2.9);
    EXPECT_EQ(layer_->count("subscribe"), 1u);
    clock.advance(0.1);
    EXPECT_TRUE(eventually([&] { return layer_->count("subscribe") == 2; }));
    // Unavailable without a retry-after: 1 s later.
    clock.advance(1);
    EXPECT_TRUE(eventually([&] { return layer_->count("subscribe") == 3; }));
    // The third retryable failure (for any database) stops the retries.
    clock.advance(60);
    EXPECT_EQ(layer_->count("subscribe"), 3u);
    EXPECT_EQ(cloud_->subscriptionFailure(), 3u);
    // No timer is left, so the count stayed at 3 because retrying ended, not because a longer
    // delay is still running.
    EXPECT_EQ(ManualClock::pendingTimerCount(), 0u);

    // Success adds the subscription and resets nothing.
    cloud_->addSubscriptionForDatabase(sharedDB);
    EXPECT_EQ(layer_->count("subscribe com.korvane.pvd.sharedDatabaseSubscription"), 1u);
    EXPECT_EQ(cloud_->subscriptionFailure(), 3u);
}

TEST_F(CloudManagerTest, ARefusedSubscriptionStopsEveryRetryAtOnce) {
    ManualClock clock;
    auto privateDB = layer_->cirrakContainer()->privateCloudDatabase();
    // The first error takes the count straight to 3. The second would otherwise be retried, so the
    // two attempts counted at the end are just the two direct calls.
    layer_->subscriptionAnswers = {CRMakeError(CRErrorServerRejectedRequest),
                                   CRMakeError(CRErrorRequestRateLimited)};
    cloud_->addSubscriptionForDatabase(privateDB);
    EXPECT_EQ(cloud_->subscriptionFailure(), 3u);
    cloud_->addSubscriptionForDatabase(privateDB);
    clock.advance(60);
    EXPECT_EQ(layer_->count("subscribe"), 2u);
}

TEST_F(CloudManagerTest, ThePublicDatabaseIsRefused) {
    LogCapture capture;
    cloud_->addSubscriptionForDatabase(layer_->cirrakContainer()->publicCloudDatabase());
    EXPECT_TRUE(capture.contains("Unsupported database scope, failed to add subscription"));
    EXPECT_TRUE(capture.contains("Error adding subscription, unsupported database Public"));
    EXPECT_EQ(layer_->count("subscribe"), 0u);
}

TEST_F(CloudManagerTest, APushSyncsOnlyTheDatabaseItNames) {
    auto push = [](const FKDictionary& info) {
        PVDCloudManager::handlePushNotification(
            std::make_shared<const KPNIncomingMessage>(PVDCloudManager::pushTopic(), info));
    };
    LogCapture capture;
    push(CRNotification::remoteNotificationDictionary("iCloud.x", "s", CRDatabaseScopeShared));
    // Comparing the whole journal also shows that the private database was left alone.
    EXPECT_EQ(layer_->journal(), std::vector<std::string>{"refresh shared"});
    push(CRNotification::remoteNotificationDictionary("iCloud.x", "s", CRDatabaseScopePrivate));
    EXPECT_EQ(layer_->count("refresh private"), 1u);
    push(CRNotification::remoteNotificationDictionary("iCloud.x", "s", CRDatabaseScopePublic));
    EXPECT_TRUE(capture.contains("** Error! Data in publicDatabase changed! **"));
    push({{"cr", FKValue("garbage")}});
    EXPECT_TRUE(
        capture.containsFragment("Failed to create CrNotification from KPNIncomingMessage"));
    // The two entries are the shared and the private sync, so neither the public push nor the
    // unreadable one caused any.
    EXPECT_EQ(layer_->journal().size(), 2u);
    // A failed sync is only logged.
    layer_->refreshErrors[CRDatabaseScopeShared] = CRMakeError(CRErrorNetworkFailure);
    push(CRNotification::remoteNotificationDictionary("iCloud.x", "s", CRDatabaseScopeShared));
    EXPECT_TRUE(capture.containsFragment("Error synching contents on SharedDB"));
    EXPECT_EQ(PVDCloudManager::pushTopic(), "com.korvane.skelra-container.com.korvane.provisad");
}
