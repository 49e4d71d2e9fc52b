/*
 * Relays media service changes to registered connections. Each of the three public notifications
 * goes to broadcast with its Change value; broadcast prepares one copy of the service, logs a
 * line, then calls the matching operation on each live client. The client list holds weak pointers
 * guarded by mu_, and dead entries are cleared out whenever the list is read. The operation names
 * are spelled out in the protocol, the interface and broadcast, and must stay identical in all
 * three.
 */
#include "provisa/PVServiceUpdatedHandler.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "provisa/ProvisaConstants.h"
#include "provisa/ProvisaLog.h"

const FKRelmProtocol<PVServiceUpdatedProtocol>& PVServiceUpdatedProtocol::protocol() {
    // Built once on first use; initialisation of a local static is thread-safe, so later callers
    // share the same table.
    static const auto p = FKRelmProtocol<PVServiceUpdatedProtocol>("PVServiceUpdatedProtocol")
                              .operation<&PVServiceUpdatedProtocol::mediaServiceChanged>(
                                  "mediaServiceChanged:homeUserID:")
                              .operation<&PVServiceUpdatedProtocol::mediaServiceRemoved>(
                                  "mediaServiceRemoved:homeUserID:")
                              .operation<&PVServiceUpdatedProtocol::defaultMediaServiceUpdated>(
                                  "defaultMediaServiceUpdated:homeUserID:");
    return p;
}

std::shared_ptr<FKRelmInterface> PVServiceUpdatedInterface() {
    // Registration comes first because the interface below refers to MediaService by its class
    // name.
    ProvisaRegisterSecureCodingClasses();
    auto interface = FKRelmInterface::interfaceWithProtocol(PVServiceUpdatedProtocol::protocol());
    // Each operation carries the service as its first argument, index 0, so the class is allowed
    // there for each name.
    for (const char* op : {"mediaServiceChanged:homeUserID:", "mediaServiceRemoved:homeUserID:",
                           "defaultMediaServiceUpdated:homeUserID:"})
        interface->setClasses({kMediaServiceClassName}, op, 0, false);
    return interface;
}

std::shared_ptr<PVServiceUpdatedHandler> PVServiceUpdatedHandler::shared() {
    static const auto& shared = FKMakeProcessShared<PVServiceUpdatedHandler>();
    return shared;
}

// A null connection is ignored. There is no duplicate check, so a connection added twice is stored
// twice and hears each change twice.
void PVServiceUpdatedHandler::addClient(const std::shared_ptr<FKRelmConnection>& connection) {
    if (!connection) return;
    // Set before the connection joins the list, so a broadcast on another thread cannot pick up a
    // client without its interface.
    connection->setRemoteObjectInterface(PVServiceUpdatedInterface());
    std::lock_guard<std::mutex> lock(mu_);
    clients_.push_back(connection);
}

// Takes mu_ itself, so a caller must not already hold it. The strong pointers returned keep the
// connections alive while the caller uses them. With three entries of which one has expired, two
// are returned and two stay stored.
std::vector<std::shared_ptr<FKRelmConnection>> PVServiceUpdatedHandler::liveClients() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<FKRelmConnection>> live;
    std::vector<std::weak_ptr<FKRelmConnection>> kept;
    for (const auto& weak : clients_)
        if (auto c = weak.lock()) {
            live.push_back(c);
            kept.push_back(weak);
        }
    clients_ = std::move(kept);
    return live;
}

// Counting also prunes expired entries.
size_t PVServiceUpdatedHandler::clientCount() {
    return liveClients().size();
}

void PVServiceUpdatedHandler::mediaServiceChanged(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID) {
    broadcast(Change::Changed, service, homeUserID);
}
void PVServiceUpdatedHandler::mediaServiceRemoved(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID) {
    broadcast(Change::Removed, service, homeUserID);
}
void PVServiceUpdatedHandler::defaultMediaServiceUpdated(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID) {
    broadcast(Change::DefaultUpdated, service, homeUserID);
}

void PVServiceUpdatedHandler::broadcast(Change change,
                                        const std::shared_ptr<const MediaService>& service,
                                        const std::optional<FKUUID>& homeUserID) {
    // Without a service nothing is logged or sent.
    if (!service) return;
    // The clients hear of the change, not of the account's secrets.
    auto shown = std::make_shared<MediaService>(*service);
    shown->setAccessToken({});
    shown->setRefreshToken({});
    shown->setTokenType({});
    // One const object serves the whole loop, so no client call can alter what the next one
    // receives.
    std::shared_ptr<const MediaService> sent = shown;
    const char* selector = change == Change::Changed   ? "mediaServiceChanged:homeUserID:"
                           : change == Change::Removed ? "mediaServiceRemoved:homeUserID:"
                                                       : "defaultMediaServiceUpdated:homeUserID:";
    // Written once per change, even with no clients connected; an absent user is logged as "none".
    FKAppendLine(FKDevicePath("/var/db/provisa/service-updates.log"),
                 std::string(selector) + " " + sent->serviceID().UUIDString() + " " +
                     (homeUserID ? homeUserID->UUIDString() : std::string("none")));
    // The list was copied under the lock, which is free again during the calls, so a slow call
    // does not hold up addClient. A client added meanwhile misses this change.
    for (const auto& client : liveClients()) {
        auto proxy = client->remoteObjectProxy();
        // The operation is a template argument and must be known at compile time, hence one call
        // per case.
        switch (change) {
            case Change::Changed:
                proxy->call<&PVServiceUpdatedProtocol::mediaServiceChanged>(sent, homeUserID);
                break;
            case Change::Removed:
                proxy->call<&PVServiceUpdatedProtocol::mediaServiceRemoved>(sent, homeUserID);
                break;
            case Change::DefaultUpdated:
                proxy->call<&PVServiceUpdatedProtocol::defaultMediaServiceUpdated>(sent,
                                                                                   homeUserID);
                break;
        }
    }
}
