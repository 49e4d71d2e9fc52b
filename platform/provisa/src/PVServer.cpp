#include "provisa/PVServer.h"

#include "provisa/ProvisaConstants.h"
#include "provisa/ProvisaLog.h"

namespace {

// The object exported to one peer: the framework's selectors, forwarded to the delegate. A call
// that arrives after the delegate is gone answers false.
class PVServerClient final : public PVHomeSettingsProviding {
  public:
    explicit PVServerClient(std::weak_ptr<PVHomeSettingsProviding> delegate)
        : delegate_(std::move(delegate)) {}

    void allowMelvraAccount(std::optional<FKUUID> user,
                            std::function<void(bool)> completion) override {
        if (auto d = delegate_.lock()) return d->allowMelvraAccount(user, std::move(completion));
        completion(false);
    }
    void allowExplicitContent(std::optional<FKUUID> user,
                              std::function<void(bool)> completion) override {
        if (auto d = delegate_.lock()) return d->allowExplicitContent(user, std::move(completion));
        completion(false);
    }
    void updateListeningHistoryForUser(std::optional<FKUUID> user, std::optional<FKUUID> accessory,
                                       std::function<void(bool)> completion) override {
        if (auto d = delegate_.lock())
            return d->updateListeningHistoryForUser(user, accessory, std::move(completion));
        completion(false);
    }

  private:
    std::weak_ptr<PVHomeSettingsProviding> delegate_;
};

// The listener's delegate; it holds the server weakly, since the server owns the listener.
class PVServerAcceptor final : public FKRelmListenerDelegate {
  public:
    explicit PVServerAcceptor(std::weak_ptr<PVServer> server) : server_(std::move(server)) {}
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& connection) override {
        auto server = server_.lock();
        return server && server->shouldAcceptNewConnection(connection);
    }

  private:
    std::weak_ptr<PVServer> server_;
};

}  // namespace

std::shared_ptr<PVServer> PVServer::initWithAccountsDelegate(
    std::weak_ptr<PVAccountsImplementer> accountsDelegate,
    std::weak_ptr<PVHomeSettingsProviding> homeSettingsDelegate) {
    auto server = std::shared_ptr<PVServer>(
        new PVServer(std::move(accountsDelegate), std::move(homeSettingsDelegate)));
    server->listener_ = FKRelmListener::initWithMachServiceName(kProvisaServerServiceName);
    if (!server->listener_) {
        os_log_error(ProvisaLog(), "Cannot listen on %s", kProvisaServerServiceName);
        return server;
    }
    server->listener_->setDelegate(std::make_shared<PVServerAcceptor>(server));
    server->listener_->resume();
    return server;
}

PVServer::PVServer(std::weak_ptr<PVAccountsImplementer> accounts,
                   std::weak_ptr<PVHomeSettingsProviding> homeSettings)
    : accounts_(std::move(accounts)), homeSettings_(std::move(homeSettings)) {}

void PVServer::invalidate() {
    if (listener_) listener_->invalidate();
}

bool PVServer::shouldAcceptNewConnection(const std::shared_ptr<FKRelmConnection>& connection) {
    // A flag right counts only as the boolean true; anything a peer sends cannot grant it.
    FKValue right = connection->valueForEntitlement(kProvisaClientEntitlement);
    if (right.asBool() != std::optional<bool>(true)) {
        os_log_error(
            ProvisaLog(),
            "Denying connection from process %d because it is missing the %{public}s entitlement",
            connection->processIdentifier(), kProvisaClientEntitlement);
        return false;
    }
    connection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PVHomeSettingsProviding::protocol()));
    connection->setExportedObject(std::make_shared<PVServerClient>(homeSettings_));
    connection->resume();
    return true;
}
