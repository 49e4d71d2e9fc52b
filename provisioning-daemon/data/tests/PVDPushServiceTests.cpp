/*
 * Checks which push topics the service registers and which pushes reach a consumer, depending on
 * the device's settings. The service takes its consumers on creation and opens its connection
 * asynchronously, so the tests wait for the connection status in the log before they read the
 * registration or deliver a push.
 */
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "PVDPushService.h"
#include "korvanepushservice/KPNTesting.h"
#include "system/LogTesting.h"

using namespace data_test;

namespace {

// Takes its topic and switch from PVDCloudManager, so the device settings decide whether the topic
// is enabled. Pushes may arrive on another thread than the one polling received(), hence the lock;
// the fields are mutable because the handler is const.
class Consumer : public PVDPushConsumer {
  public:
    std::string pushTopic() const override { return PVDCloudManager::pushTopic(); }
    bool shouldEnablePushTopic() const override { return PVDCloudManager::shouldEnablePushTopic(); }
    void handlePushNotification(const KPNIncomingMessagePtr& message) const override {
        std::lock_guard<std::mutex> lock(mu);
        topics.push_back(message->topic());
    }
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(mu);
        return topics;
    }
    mutable std::mutex mu;
    mutable std::vector<std::string> topics;
};

class PushServiceTest : public DataTest {
  protected:
    void TearDown() override {
        // The service is let go before the base fixture takes down what it set up.
        service_.reset();
        DataTest::TearDown();
    }
    std::vector<std::string> registeredTopics() {
        auto r = KPNTesting::registration(device_);
        return r ? r->topics : std::vector<std::string>{};
    }
    // The device of the root's cloud configuration.
    std::string device_ = "box";
    std::shared_ptr<PVDPushService> service_;
    std::shared_ptr<Consumer> consumer_ = std::make_shared<Consumer>();
};

}  // namespace

TEST_F(PushServiceTest, OnlyEnabledTopicsReachTheConsumers) {
    device("can_manage_multi_user = 1\n");
    LogCapture capture;
    service_ = PVDPushService::create({consumer_});
    std::vector<std::string> topics{pvdata::kKPNTopic, PVDCloudManager::pushTopic()};
    // Registered once the connection has enabled its topics.
    ASSERT_TRUE(eventually(
        [&] { return capture.containsFragment("KorvanePushService Connection Status"); }));
    EXPECT_EQ(registeredTopics(), topics);
    EXPECT_TRUE(capture.containsFragment("Starting KPN connection env - production, topics"));
    EXPECT_TRUE(eventually([&] { return capture.containsFragment("Did receive public token"); }));

    // The set-up framework's own topic is only logged.
    ASSERT_TRUE(KPNTesting::deliver(device_, pvdata::kKPNTopic, {{"k", FKValue("v")}}));
    EXPECT_TRUE(eventually(
        [&] { return capture.containsFragment("Receive push notification with info"); }));
    // A push on the consumer's topic reaches it; one on a topic nobody enabled does not.
    ASSERT_TRUE(KPNTesting::deliver(device_, "com.korvane.skelra-container.other", {}));
    ASSERT_TRUE(KPNTesting::deliver(device_, PVDCloudManager::pushTopic(), {}));
    EXPECT_TRUE(eventually([&] { return consumer_->received().size() == 1; }));
    dispatch_sync(service_->connectionQueue(), [] {});
    EXPECT_EQ(consumer_->received(), std::vector<std::string>{PVDCloudManager::pushTopic()});
    EXPECT_EQ(service_->connectionEnvironment(), "production");
}

TEST_F(PushServiceTest, ADeviceThatCannotManageSeveralUsersEnablesTheFrameworkTopicAlone) {
    device("");
    LogCapture capture;
    service_ = PVDPushService::create({consumer_});
    ASSERT_TRUE(eventually(
        [&] { return capture.containsFragment("KorvanePushService Connection Status"); }));
    // The consumer's topic is left out although the consumer was passed to create().
    EXPECT_EQ(registeredTopics(), std::vector<std::string>{pvdata::kKPNTopic});
}
