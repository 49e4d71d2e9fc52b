// The daemon's push connection: picks the push environment, enables the set-up framework's topic
// and the topics of its consumers, and hands every push on another topic to the consumers. All
// of its work runs on its serial queue "com.korvane.PVDPushService".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDPushConsumer.h"
#include "korvanepushservice/KPNConnection.h"
#include "system/Dispatch.h"

class PVDPushService : public KPNConnectionDelegate,
                       public std::enable_shared_from_this<PVDPushService> {
  public:
    // The one service; making it starts the connection.
    static std::shared_ptr<PVDPushService> sharedService();
    // A service of its own with these consumers (the process has the cloud manager only).
    static std::shared_ptr<PVDPushService> create(
        std::vector<std::shared_ptr<const PVDPushConsumer>> consumers);
    ~PVDPushService() override;

    // (Re)builds the connection, asynchronously on the connection queue.
    void _statConnectionWithEnvironment(std::optional<std::string> environment);
    std::string _determinePushEnvironment();

    // KPNConnectionDelegate
    void connection(KPNConnection& connection, const FKData& publicToken) override;
    void connection(KPNConnection& connection, const KPNIncomingMessagePtr& message) override;
    void connection(KPNConnection& connection, bool connected) override;

    KPNConnectionPtr connection();
    std::string connectionEnvironment();
    const dispatch_queue_t& connectionQueue() const { return connectionQueue_; }
    const std::vector<std::shared_ptr<const PVDPushConsumer>>& consumers() const {
        return consumers_;
    }
    const FKData& pushToken() const { return pushToken_; }

    explicit PVDPushService(std::vector<std::shared_ptr<const PVDPushConsumer>> consumers);

  private:
    std::mutex mu_;
    KPNConnectionPtr connection_;
    std::string connectionEnvironment_;
    std::vector<std::string> enabledTopics_;
    dispatch_queue_t connectionQueue_;
    std::vector<std::shared_ptr<const PVDPushConsumer>> consumers_;
    FKData pushToken_;
};
