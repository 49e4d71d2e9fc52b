// Push connections: registration, delivery of spooled messages to the delegate, messages that
// wait while no connection is open, topics that are not enabled, and the spool's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fundra/DeviceRootTesting.h"
#include "korvanepushservice/KPNConnection.h"
#include "korvanepushservice/KPNTesting.h"

namespace {

// Records what the connection hands over. The calls come on the connection's queue while the test
// waits on its own thread, so each one stores under the mutex and wakes the waiter.
class Delegate final : public KPNConnectionDelegate {
  public:
    void connection(KPNConnection&, const FKData& token) override {
        std::lock_guard<std::mutex> lock(mutex);
        tokens.push_back(token);
        cv.notify_all();
    }
    void connection(KPNConnection&, const KPNIncomingMessagePtr& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
        cv.notify_all();
    }
    void connection(KPNConnection&, bool connected) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(connected);
        cv.notify_all();
    }
    // Counts all messages since the delegate was made, not new ones, so messages that came before
    // the call count too. Gives false after ten seconds.
    bool waitForMessages(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<FKData> tokens;
    std::vector<KPNIncomingMessagePtr> messages;
    std::vector<bool> statuses;
};

class KPN : public ::testing::Test {
  protected:
    // Runs before each test, so each one gets its own root and configuration. The file has to be
    // written before a connection is made, because the constructor loads it.
    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>("kpn-test");
        root_->write("/etc/cirrak.conf", "account = alice\ndevice = tv-1\n");
    }
    std::unique_ptr<FKTemporaryDeviceRoot> root_;
};

}  // namespace

TEST_F(KPN, MessagesWaitUntilAConnectionTakesThem) {
    // Spooled before any connection exists.
    ASSERT_TRUE(KPNTesting::deliver("tv-1", "topic.a", FKDictionary{{"n", FKValue(1)}}));
    ASSERT_TRUE(KPNTesting::deliver("tv-1", "topic.other", FKDictionary{{"n", FKValue(2)}}));
    auto queue = dispatch_queue_create("kpn.test", DISPATCH_QUEUE_SERIAL);
    auto connection =
        KPNConnection::initWithEnvironmentName(KPNEnvironmentProduction, "port", queue);
    auto delegate = std::make_shared<Delegate>();
    // Set before the topics, because the token and the status are announced once, in the block
    // that _setEnabledTopics queues.
    connection->setDelegate(delegate);
    connection->_setEnabledTopics({"topic.a", "topic.b"});
    // The token and status calls come before the first drain in the same queued block, so once a
    // message has arrived both have been recorded, and the checks below need no wait of their own.
    ASSERT_TRUE(delegate->waitForMessages(1));
    EXPECT_TRUE(connection->isConnected());
    auto registration = KPNTesting::registration("tv-1");
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->account, "alice");
    EXPECT_EQ(registration->environment, "production");
    EXPECT_EQ(registration->topics, (std::vector<std::string>{"topic.a", "topic.b"}));
    // A message that arrives while connected is handed over too.
    ASSERT_TRUE(KPNTesting::deliver("tv-1", "topic.b", FKDictionary{{"n", FKValue(3)}}));
    // Asks for 2 because the first message still counts. The one on "topic.other" is not among
    // them: it was taken from the spool and dropped.
    ASSERT_TRUE(delegate->waitForMessages(2));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    EXPECT_EQ(delegate->messages[0]->topic(), "topic.a");
    EXPECT_EQ(delegate->messages[0]->userInfo().at("n"), FKValue(1));
    EXPECT_EQ(delegate->messages[1]->topic(), "topic.b");
    ASSERT_EQ(delegate->tokens.size(), 1u);
    EXPECT_EQ(delegate->tokens[0].size(), 32u);
    EXPECT_EQ(delegate->statuses, std::vector<bool>{true});
    // The message on a topic not enabled was dropped, not delivered.
    EXPECT_EQ(delegate->messages.size(), 2u);
    connection->shutdown();
    EXPECT_FALSE(connection->isConnected());
}

TEST_F(KPN, TheSpoolIsBoundedAndKeepsTheNewest) {
    // Delivers 64 + 6 = 70 messages, numbered 0 to 69. Each of the last six pushes out the oldest
    // one, so 0 to 5 are gone and the first one left is 6.
    for (int i = 0; i < static_cast<int>(KPNSpool::kMaxSpooledMessages) + 6; ++i)
        ASSERT_TRUE(KPNTesting::deliver("tv-1", "t", FKDictionary{{"n", FKValue(i)}}));
    EXPECT_EQ(KPNTesting::spooledMessageCount("tv-1"), KPNSpool::kMaxSpooledMessages);
    auto messages = KPNTesting::spool().takeMessages("tv-1");
    ASSERT_EQ(messages.size(), KPNSpool::kMaxSpooledMessages);
    EXPECT_EQ(messages.front().userInfo.at("n"), FKValue(6));
    // Taking the messages also removed their files.
    EXPECT_EQ(KPNTesting::spooledMessageCount("tv-1"), 0u);
}

TEST_F(KPN, DeviceNamesAreOneCheckedPathComponent) {
    for (const char* bad : {"../evil", "a/b", ".hidden", "", "x y"}) {
        EXPECT_FALSE(KPNTesting::deliver(bad, "t", {})) << bad;
        EXPECT_FALSE(KPNTesting::spool().registerDevice({bad, "alice", "production", {}, {}}))
            << bad;
    }
    // Now the bad name comes from the configuration instead of a direct call. No wait is needed
    // before the check, since _setEnabledTopics settles the connected state before it returns.
    root_->write("/etc/cirrak.conf", "account = alice\ndevice = ../../etc\n");
    auto connection =
        KPNConnection::initWithEnvironmentName(KPNEnvironmentProduction, "port", nullptr);
    connection->_setEnabledTopics({"t"});
    EXPECT_FALSE(connection->isConnected());
}

// Feeds the decoder directly, without spool files. The oversized case has 65537 bytes, one more
// than the limit, and is refused before any parsing.
TEST_F(KPN, MalformedSpoolFilesAreSkipped) {
    struct Case {
        const char* what;
        FKData data;
    } cases[] = {
        {"empty", {}},
        {"garbage", {1, 2, 3, 4}},
        {"no topic", KPNSpool::encode({"", {}})},
        {"oversized", FKData(KPNSpool::kMaxMessageBytes + 1, 'x')},
    };
    for (auto& c : cases) {
        auto m = KPNSpool::decode(c.data);
        if (std::string(c.what) == "no topic")
            EXPECT_TRUE(m && m->topic.empty()) << c.what;  // well-formed, just an empty topic
        else
            EXPECT_FALSE(m) << c.what;
    }
    // A sound message passes through encode and decode, which shows that the decoder does not
    // simply refuse everything.
    auto m = KPNSpool::decode(KPNSpool::encode({"t", {{"k", FKValue("v")}}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->topic, "t");
}
