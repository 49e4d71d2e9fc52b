/*
 * Serves the daemon's interface on a Mach service. The listener's delegate accepts each
 * connection, reads the peer's server-override entitlement once and exports a Forwarder that
 * remembers the answer. The Forwarder passes calls on to the daemon's object, but the two that
 * change the server are stopped when the entitlement is missing. Both hold the daemon's object
 * weakly, so open connections do not prolong its life.
 */
#include "plavorainterfacekit/PlavoraInterfaceRelmListener.h"

#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "relm/FKRelmConnection.h"

namespace {

// The exported object of one peer: forwards to the daemon's delegate while it lives.
class Forwarder : public PlavoraInterfaceProtocol {
  public:
    Forwarder(std::weak_ptr<PlavoraInterfaceProtocol> delegate, bool mayOverrideServer)
        : delegate_(std::move(delegate)), mayOverrideServer_(mayOverrideServer) {}

    void playSample(std::optional<std::string> queueIdentifier) override {
        // lock() holds the target for the length of the call, so it cannot be destroyed midway.
        // Once the target is gone, calls are dropped without forwarding; the other methods follow
        // the same pattern.
        if (auto d = delegate_.lock()) d->playSample(std::move(queueIdentifier));
    }
    void pauseSample() override {
        if (auto d = delegate_.lock()) d->pauseSample();
    }
    void sendPlaybackQueueToRemoteDestination(std::string destination,
                                              Completion completion) override {
        if (auto d = delegate_.lock())
            d->sendPlaybackQueueToRemoteDestination(std::move(destination), std::move(completion));
    }
    void sendPlaybackQueueWithUserActivityDictionary(FKDictionary userActivityDictionary,
                                                     std::optional<std::string> intentIdentifier,
                                                     std::string destination, FKData intentData,
                                                     bool prepareQueue,
                                                     Completion completion) override {
        if (auto d = delegate_.lock())
            d->sendPlaybackQueueWithUserActivityDictionary(
                std::move(userActivityDictionary), std::move(intentIdentifier),
                std::move(destination), std::move(intentData), prepareQueue, std::move(completion));
    }
    void setServerEnvironment(std::string environment) override {
        // The right is tested before the target is touched, so a refused peer has no effect beyond
        // a log entry.
        if (!allowed("setServerEnvironment:")) return;
        if (auto d = delegate_.lock()) d->setServerEnvironment(std::move(environment));
    }
    void setOverrideURL(std::optional<std::string> url) override {
        if (!allowed("setOverrideURL:")) return;
        if (auto d = delegate_.lock()) d->setOverrideURL(std::move(url));
    }
    void getCloudExtensionConfigurationFor(std::optional<std::string> serviceID,
                                           std::optional<std::string> homeUserID,
                                           std::optional<std::string> endpointID,
                                           ContextCompletion completion) override {
        if (auto d = delegate_.lock())
            d->getCloudExtensionConfigurationFor(std::move(serviceID), std::move(homeUserID),
                                                 std::move(endpointID), std::move(completion));
    }
    void submitAnalyticsForType(std::string type, std::optional<std::string> identifier,
                                std::string eventType, FKValue time,
                                FKDictionary metadata) override {
        if (auto d = delegate_.lock())
            d->submitAnalyticsForType(std::move(type), std::move(identifier), std::move(eventType),
                                      std::move(time), std::move(metadata));
    }
    void stopAnalyticsWithIdentifier(std::optional<std::string> identifier) override {
        if (auto d = delegate_.lock()) d->stopAnalyticsWithIdentifier(std::move(identifier));
    }

  private:
    // The decision rests on the flag stored at connection time. The current connection is looked
    // up merely to name the caller in the log, with pid 0 if there is none.
    bool allowed(const char* operation) const {
        if (mayOverrideServer_) return true;
        auto connection = FKRelmConnection::currentConnection();
        // os_log hides dynamic strings by default; the public marks keep the operation and
        // entitlement names readable.
        os_log_error(_PLVQLoggingFacility(), "Refusing %{public}s from pid %d: no %{public}s right",
                     operation, connection ? int(connection->processIdentifier()) : 0,
                     kPLVServerOverrideEntitlement);
        return false;
    }

    // Weak because the connection owns this forwarder, and a strong reference would let a peer
    // keep the daemon's object alive.
    std::weak_ptr<PlavoraInterfaceProtocol> delegate_;
    const bool mayOverrideServer_;
};

}  // namespace

// Sets up each incoming connection. It stands apart from the listener class so that the
// FKRelmListenerDelegate interface stays out of that class's own bases.
class PlavoraInterfaceRelmListener::Delegate : public FKRelmListenerDelegate {
  public:
    explicit Delegate(std::weak_ptr<PlavoraInterfaceProtocol> target)
        : target_(std::move(target)) {}

    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& connection) override {
        FKValue right = connection->valueForEntitlement(kPLVServerOverrideEntitlement);
        // An entitlement that is absent or not a boolean counts as false.
        bool mayOverride = right.asBool().value_or(false);
        // Interface and object are set before resume(), so both are in place when the peer's first
        // call arrives.
        connection->setExportedInterface(PlavoraInterfaceProtocol::interface());
        connection->setExportedObject(std::make_shared<Forwarder>(target_, mayOverride));
        connection->resume();
        // Peers without the entitlement are accepted too; they lose just setServerEnvironment and
        // setOverrideURL.
        return true;
    }

  private:
    std::weak_ptr<PlavoraInterfaceProtocol> target_;
};

PlavoraInterfaceRelmListener::PlavoraInterfaceRelmListener(
    std::weak_ptr<PlavoraInterfaceProtocol> delegate)
    : delegate_(std::make_shared<Delegate>(std::move(delegate))) {
    listener_ = FKRelmListener::initWithMachServiceName(kPlavoraInterfaceServiceName);
    // Failure to get the service is logged and leaves listener_ null. The object is still
    // constructed but serves nobody.
    if (!listener_) {
        os_log_error(_PLVQLoggingFacility(), "Cannot serve %{public}s",
                     kPlavoraInterfaceServiceName);
        return;
    }
    // The delegate goes in before resume(), so that no connection arrives without one to set it
    // up.
    listener_->setDelegate(delegate_);
    listener_->resume();
}

PlavoraInterfaceRelmListener::~PlavoraInterfaceRelmListener() {
    // The test covers the case where the constructor could not obtain the service.
    if (listener_) listener_->invalidate();
}
