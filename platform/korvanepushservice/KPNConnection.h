// The push connection of a program: it registers this device (from "/etc/cirrak.conf" of the
// device root), its environment and the enabled topics with the push service, and hands every
// message spooled for the device on an enabled topic to its delegate, on the connection's queue.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "korvanepushservice/DirectoryWatcher.h"
#include "korvanepushservice/KPNSpool.h"
#include "system/Dispatch.h"

extern const char* const KPNEnvironmentProduction;  // "production"
extern const char* const KPNEnvironmentSandbox;     // "sandbox"

class KPNIncomingMessage final : public FKObject {
  public:
    KPNIncomingMessage(std::string topic, FKDictionary userInfo)
        : topic_(std::move(topic)), userInfo_(std::move(userInfo)) {}
    const std::string& topic() const { return topic_; }
    const FKDictionary& userInfo() const { return userInfo_; }
    std::string className() const override { return "KPNIncomingMessage"; }
    // "<KPNIncomingMessage: topic=...>"
    std::string description() const override;

  private:
    std::string topic_;
    FKDictionary userInfo_;
};
using KPNIncomingMessagePtr = std::shared_ptr<const KPNIncomingMessage>;

class KPNConnection;

class KPNConnectionDelegate {
  public:
    virtual ~KPNConnectionDelegate() = default;
    virtual void connection(KPNConnection& connection, const FKData& publicToken) = 0;
    virtual void connection(KPNConnection& connection, const KPNIncomingMessagePtr& message) = 0;
    virtual void connection(KPNConnection& connection, bool connected) = 0;
};

class KPNConnection final : public std::enable_shared_from_this<KPNConnection> {
  public:
    static std::shared_ptr<KPNConnection> initWithEnvironmentName(
        const std::string& environment, const std::string& namedDelegatePort,
        dispatch_queue_t queue);

    // Registers the topics and starts taking messages (again).
    void _setEnabledTopics(const std::vector<std::string>& topics);
    void setDelegate(std::weak_ptr<KPNConnectionDelegate> delegate);
    bool isConnected() const;
    void shutdown();

    const std::string& environmentName() const { return environment_; }
    const std::string& namedDelegatePort() const { return port_; }
    FKData publicToken() const;

    KPNConnection(std::string environment, std::string port, dispatch_queue_t queue);
    ~KPNConnection();

  private:
    void drain();

    std::string environment_;
    std::string port_;
    dispatch_queue_t queue_;
    mutable std::mutex mutex_;
    std::weak_ptr<KPNConnectionDelegate> delegate_;
    std::set<std::string> topics_;
    std::string device_;
    std::string account_;
    std::unique_ptr<KPNSpool> spool_;
    KPNDirectoryWatchPtr watch_;
    FKData token_;
    bool connected_ = false;
    bool announced_ = false;
    bool shutdown_ = false;
};
using KPNConnectionPtr = std::shared_ptr<KPNConnection>;
