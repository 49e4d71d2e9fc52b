/*
 * Runs the service's listener and decides which processes may talk to it. A new connection goes
 * from the listener to PVServerAcceptor, then to shouldAcceptNewConnection, which checks the
 * peer's entitlement and gives the connection its own PVServerClient. From then on the peer's
 * calls land on that object, which forwards them to the accounts or home-settings delegate. The
 * entitlement is checked once per connection, not per call. Both delegates are held weakly
 * throughout, so their owners must keep them alive for as long as calls are to be answered.
 */
#include "provisa/PVServer.h"

#include "provisa/PVServerProtocol.h"
#include "provisa/PVServiceUpdatedHandler.h"
#include "provisa/ProvisaConstants.h"
#include "provisa/ProvisaLog.h"

namespace {

// The object exported to one peer: the framework's selectors, forwarded to the delegates. A
// home-settings call that arrives after its delegate is gone answers false; an accounts call
// answers nothing (the peer sees its connection's error).
class PVServerClient final : public PVServerProtocol {
  public:
    PVServerClient(std::weak_ptr<PVHomeSettingsProviding> delegate,
                   std::weak_ptr<PVAccountsImplementer> accounts)
        : delegate_(std::move(delegate)), accounts_(std::move(accounts)) {}

    void getMediaServiceChoicesForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        // The accounts methods all follow this pattern: lock() yields a strong reference that
        // keeps the implementer alive until the forwarded call returns. An implementer that
        // finishes its work later must see to its own lifetime.
        if (auto a = accounts_.lock()) a->getMediaServiceChoicesForAllUsers(std::move(c));
    }
    // An absent user is passed on as an empty optional; nothing is checked or replaced here, so
    // its meaning is up to the implementer. The same holds for the optional arguments of the other
    // methods.
    void getMediaServiceChoicesForSharedUser(
        std::optional<FKUUID> user,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getMediaServiceChoicesForSharedUser(user, std::move(c));
    }
    void activeServiceApplicationInformationForSharedUserID(
        std::optional<std::string> user,
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->activeServiceApplicationInformationForSharedUserID(std::move(user), std::move(c));
    }
    void getSupportedThirdPartyMediaServices(
        std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getSupportedThirdPartyMediaServices(std::move(c));
    }
    void getResolvedServiceInfo(
        std::optional<std::string> bundleID, std::optional<std::string> sharedUserID,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> c)
        override {
        if (auto a = accounts_.lock())
            a->getResolvedServiceInfo(std::move(bundleID), std::move(sharedUserID), std::move(c));
    }
    // Answers the shorter selector "getResolvedServiceInfo:completion:". The C++ name differs from
    // the method above, while PVServerProtocol::protocol() ties each of the two to its own
    // selector.
    void getResolvedServiceInfoCompletion(
        std::optional<std::string> intent,
        std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> c)
        override {
        if (auto a = accounts_.lock())
            a->getResolvedServiceInfoCompletion(std::move(intent), std::move(c));
    }
    // The completion has no error parameter, so a null info is the only way for the implementer to
    // report that it has no result.
    void getPublicInfoForBundleID(
        std::optional<std::string> bundleID,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> c) override {
        if (auto a = accounts_.lock())
            a->getPublicInfoForBundleID(std::move(bundleID), std::move(c));
    }
    void overrideKorvaneMusicSubscriptionStatus(bool enable,
                                                std::optional<std::vector<std::string>> users,
                                                std::function<void(FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->overrideKorvaneMusicSubscriptionStatus(enable, std::move(users), std::move(c));
    }

    void getAvailableServices(
        std::optional<FKUUID> home, std::optional<FKUUID> user,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getAvailableServices(home, user, std::move(c));
    }
    void getCachedAvailableServices(
        std::optional<FKUUID> home, std::optional<FKUUID> user,
        std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getCachedAvailableServices(home, user, std::move(c));
    }
    // Although the answer is a plain bool, this call belongs to the accounts group and gets no
    // false fallback, unlike the home-settings calls at the end of the class.
    void thirdPartyMusicAvailable(std::optional<FKUUID> home,
                                  std::function<void(bool)> c) override {
        if (auto a = accounts_.lock()) a->thirdPartyMusicAvailable(home, std::move(c));
    }
    // Service and bundles are arguments 0 and 1 of the selector, and PVServerExportedInterface
    // sets their classes by those positions. Reordering the parameters means changing the indexes
    // there as well.
    void addMediaService(std::shared_ptr<const MediaService> service,
                         std::optional<PVSetupBundleList> bundles,
                         std::function<void(bool, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->addMediaService(std::move(service), std::move(bundles), std::move(c));
    }
    void removeMediaService(std::shared_ptr<const MediaService> service, std::optional<FKUUID> home,
                            std::optional<FKUUID> user,
                            std::function<void(bool, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->removeMediaService(std::move(service), home, user, std::move(c));
    }
    void updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                   std::optional<FKUUID> home, std::optional<FKUUID> user,
                                   std::function<void(bool, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->updateDefaultMediaService(std::move(service), home, user, std::move(c));
    }
    void getDefaultMediaService(
        std::optional<FKUUID> home, std::optional<FKUUID> user,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getDefaultMediaService(home, user, std::move(c));
    }
    void getDefaultMediaServiceForAllUsers(
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->getDefaultMediaServiceForAllUsers(std::move(c));
    }
    // The options are argument 3, counting service 0, home 1 and user 2; PVServerExportedInterface
    // relies on that position.
    void updateProperty(std::shared_ptr<const MediaService> service, std::optional<FKUUID> home,
                        std::optional<FKUUID> user,
                        std::shared_ptr<const PVServiceUpdateOptions> options,
                        std::function<void(bool, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->updateProperty(std::move(service), home, user, std::move(options), std::move(c));
    }
    void getServiceConfigurationInfo(
        std::optional<std::vector<std::string>> users, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->getServiceConfigurationInfo(std::move(users), serviceID, std::move(c));
    }
    // Of the three answer values only the service, at position 0, is given a class list in
    // PVServerExportedInterface; the string and the error have no entry there.
    void getCachedServiceInfo(std::optional<std::string> bundleID, std::optional<std::string> user,
                              std::optional<std::string> endpoint,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  c) override {
        if (auto a = accounts_.lock())
            a->getCachedServiceInfo(std::move(bundleID), std::move(user), std::move(endpoint),
                                    std::move(c));
    }
    // A media service travels both ways here, as argument 0 and as answer 0, so
    // PVServerExportedInterface sets its class once for each direction.
    void requestAuthRenewalForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> user,
        std::optional<std::string> activity,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->requestAuthRenewalForMediaService(std::move(service), std::move(user),
                                                 std::move(activity), std::move(c));
    }
    void switchUserAccountInfo(std::shared_ptr<const MediaService> service,
                               std::optional<FKUUID> home, std::optional<FKUUID> user,
                               std::function<void(FKErrorPtr)> c) override {
        if (auto a = accounts_.lock())
            a->switchUserAccountInfo(std::move(service), home, user, std::move(c));
    }
    void setVersion(uint64_t version, std::function<void(FKErrorPtr)> c) override {
        if (auto a = accounts_.lock()) a->setVersion(version, std::move(c));
    }

    void allowMelvraAccount(std::optional<FKUUID> user,
                            std::function<void(bool)> completion) override {
        // The return matters: completion has been moved into the delegate's call, so running on to
        // the fallback would invoke a moved-from function or answer twice.
        if (auto d = delegate_.lock()) return d->allowMelvraAccount(user, std::move(completion));
        completion(false);
    }
    void allowExplicitContent(std::optional<FKUUID> user,
                              std::function<void(bool)> completion) override {
        if (auto d = delegate_.lock()) return d->allowExplicitContent(user, std::move(completion));
        completion(false);
    }
    // With the delegate gone the answer is false whether or not an accessory was given, so the
    // peer is told not to update the history.
    void updateListeningHistoryForUser(std::optional<FKUUID> user, std::optional<FKUUID> accessory,
                                       std::function<void(bool)> completion) override {
        if (auto d = delegate_.lock())
            return d->updateListeningHistoryForUser(user, accessory, std::move(completion));
        completion(false);
    }

  private:
    // Weak, so that an open connection does not by itself prolong the life of either delegate.
    std::weak_ptr<PVHomeSettingsProviding> delegate_;
    std::weak_ptr<PVAccountsImplementer> accounts_;
};

// The listener's delegate; it holds the server weakly, since the server owns the listener.
class PVServerAcceptor final : public FKRelmListenerDelegate {
  public:
    explicit PVServerAcceptor(std::weak_ptr<PVServer> server) : server_(std::move(server)) {}
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& connection) override {
        // A connection may arrive while the server is being destroyed. Then lock() gives null and
        // the connection is refused; otherwise the strong reference keeps the server alive during
        // the check.
        auto server = server_.lock();
        return server && server->shouldAcceptNewConnection(connection);
    }

  private:
    std::weak_ptr<PVServer> server_;
};

}  // namespace

// Never returns null. If the listener cannot be made, the error is logged and the caller gets a
// server that accepts no connections, on which invalidate() does nothing.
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
    // The acceptor needs a weak reference to a server that is already shared, which is why this
    // happens here and not in the constructor. It is set before resume(), so the listener has its
    // delegate when it starts.
    server->listener_->setDelegate(std::make_shared<PVServerAcceptor>(server));
    server->listener_->resume();
    return server;
}

PVServer::PVServer(std::weak_ptr<PVAccountsImplementer> accounts,
                   std::weak_ptr<PVHomeSettingsProviding> homeSettings)
    : accounts_(std::move(accounts)), homeSettings_(std::move(homeSettings)) {}

// Stops the listener only; connections already accepted are not touched here. The null test covers
// a server whose listener could not be created.
void PVServer::invalidate() {
    if (listener_) listener_->invalidate();
}

bool PVServer::shouldAcceptNewConnection(const std::shared_ptr<FKRelmConnection>& connection) {
    // A flag right counts only as the boolean true; anything a peer sends cannot grant it.
    FKValue right = connection->valueForEntitlement(kProvisaClientEntitlement);
    // Comparing with a full optional denies two cases at once: an empty optional, when the right
    // has no boolean value, and an explicit false. Testing only whether a value exists would let
    // false through.
    if (right.asBool() != std::optional<bool>(true)) {
        // The public marker keeps the entitlement name readable in the system log, where strings
        // may otherwise be redacted.
        os_log_error(
            ProvisaLog(),
            "Denying connection from process %d because it is missing the %{public}s entitlement",
            connection->processIdentifier(), kProvisaClientEntitlement);
        return false;
    }
    // Interface and object must both be in place before resume() below, since a call could
    // otherwise arrive with nothing to receive it. A denied connection returns earlier and gets
    // neither.
    connection->setExportedInterface(PVServerExportedInterface());
    // Each connection gets its own client object, but all of them refer to the same two delegates,
    // so state kept in a delegate is shared between peers.
    connection->setExportedObject(std::make_shared<PVServerClient>(homeSettings_, accounts_));
    // Admitted peers also hear of service changes (if they export the update callbacks).
    PVServiceUpdatedHandler::shared()->addClient(connection);
    connection->resume();
    return true;
}
