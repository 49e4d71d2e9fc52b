/*
 * Accepts connections on the named services, tracks the processes behind them, and holds an OS
 * transaction while there is both a client and an active device. sharedInstance builds and wires
 * the daemon once, then _start resumes three listeners. Each incoming connection is first matched
 * to a client process and then handed on by service name. Changes in a client's connections and in
 * the device count both end in refreshClientTransaction, which decides about the transaction. That
 * state is shared under clientsLock_, while agent registrations have a lock of their own.
 */
#include "PadlinkDaemon.h"

#include <algorithm>

#include "PadlinkLog.h"
#include "metrova/AnalyticsSendEvent.h"
#include "metrova/analytics.h"
#include "padlink/_PKControllerManagerServer.h"
#include "system/Activity.h"
#include "system/Dispatch.h"

void PadlinkDaemonAnalytics::sendEvent(const std::string& name, const FKDictionary& payload) {
    AnalyticsSendEvent(name, payload);
}

void PadlinkDaemonAnalytics::sendEvent(const std::string& name, const relm_object_t& payload) {
    analytics_send_event(name.c_str(), payload);
}

// The builder is passed on uncalled, so no payload is built here, and the result is whatever the
// framework call answers.
bool PadlinkDaemonAnalytics::sendEventWithPayloadBuilder(
    const std::string& name, std::function<std::optional<FKDictionary>()> builder) {
    return AnalyticsSendEventLazy(name, builder);
}

bool PadlinkDaemonAnalytics::sendEventWithRelmPayloadBuilder(
    const std::string& name, std::function<relm_object_t()> builder) {
    return analytics_send_event_lazy(name.c_str(), builder);
}

const std::shared_ptr<PadlinkDaemon>& PadlinkDaemon::sharedInstance() {
    // Construction takes two steps because _init calls shared_from_this, which throws until a
    // shared_ptr owns the object, so that work can't move into the constructor. The static's
    // initialisation runs once even when several threads make the first call together.
    static const std::shared_ptr<PadlinkDaemon> shared = [] {
        auto d = std::shared_ptr<PadlinkDaemon>(new PadlinkDaemon());
        d->_init();
        return d;
    }();
    return shared;
}

void PadlinkDaemon::run() {
    os_activity_initiate("Daemon Start", OS_ACTIVITY_FLAG_DEFAULT,
                         [] { sharedInstance()->_start(); });
}

void PadlinkDaemon::_init() {
    PKLookupSetFallbackProvider(shared_from_this());
    auto delegate = std::static_pointer_cast<FKRelmListenerDelegate>(shared_from_this());
    // The listeners hold their delegate strongly; the daemon lives as long as the process.
    appServiceListener_ = FKRelmListener::initWithMachServiceName(kPadlinkAppService);
    driverServiceListener_ = FKRelmListener::initWithMachServiceName(kPadlinkDriverService);
    hapticServiceListener_ = FKRelmListener::initWithMachServiceName(kPadlinkHapticsService);
    agentServiceListener_ = FKRelmListener::initWithMachServiceName(kPadlinkAgentService);
    // A listener that could not be made is null and is skipped here and in _start, so the other
    // services still come up.
    for (const auto& l : {appServiceListener_, driverServiceListener_, hapticServiceListener_,
                          agentServiceListener_})
        if (l) l->setDelegate(delegate);
    // Analytics, defaults and settings store are what serviceFor hands out. They are made before
    // _start resumes the listeners, so a connection arriving through those finds them set.
    analytics_ = std::make_shared<PadlinkDaemonAnalytics>();
    defaults_ = FKUserDefaults::initWithSuiteName("com.korvane.Padlink");
    // The settings store below is built on defaults_, so the standard defaults must step in before
    // that when the suite can't be opened.
    if (!defaults_) defaults_ = FKUserDefaults::standardUserDefaults();
    settingsStore_ = PKSSettingsStore::initWithUserDefaults(defaults_);
    // The observer holds the daemon weakly, so the registration does not keep it alive, and a
    // callback that comes after its end does nothing.
    std::weak_ptr<PadlinkDaemon> weak = shared_from_this();
    devicesObservation_ =
        _PKControllerManagerServer::sharedInstance()->addActiveControllerDevicesObserver(
            [weak](const _PKControllerManagerServer::Devices& devices) {
                if (auto self = weak.lock()) self->activeControllerDevicesDidChange(devices.size());
            },
            true);
    relm_set_event_stream_handler(kPadlinkMatchStream, nullptr, [](relm_object_t event) {
        if (PadlinkLoggingEnabled())
            os_log_debug(PadlinkStreamLog(),
                         "Relm Event Stream 'com.korvane.drivora.match.padlink' event: %@",
                         relm_copy_description(event));
    });
}

PadlinkDaemon::~PadlinkDaemon() {
    _PKControllerManagerServer::sharedInstance()->removeActiveControllerDevicesObserver(
        devicesObservation_);
}

void PadlinkDaemon::_start() {
    // Delegates were already set in _init, so no listener starts without one.
    for (const auto& l : {appServiceListener_, driverServiceListener_, hapticServiceListener_})
        if (l) l->resume();
}

// Answers the daemon's own object for three protocols and leaves the rest to the base class. The
// pointer comes back as void, so the caller must know from the protocol name which type to cast it
// to.
std::shared_ptr<void> PadlinkDaemon::serviceFor(
    const std::string& protocol, const std::shared_ptr<_PKIPCRemoteProcess>& client) {
    if (protocol == PKAnalyticsProtocol) return analytics_;
    if (protocol == PKUserDefaultsProtocol) return defaults_;
    if (protocol == PKSSettingsStoreServiceProtocol) return settingsStore_;
    return PKDaemon::serviceFor(protocol, client);
}

// Finds the client entry for the connection's process or adds one. A temporary process object is
// compared with the stored ones by isEqual; on a match it is dropped and the stored object
// returned, so connections that compare equal share one entry. The lock covers both search and
// insertion, otherwise two threads could each add an entry for the same process.
std::shared_ptr<_PKIPCRemoteProcess> PadlinkDaemon::clientForConnection(
    const std::shared_ptr<FKRelmConnection>& connection) {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    auto probe = _PKIPCRemoteProcess::initWithConnection(connection);
    for (const auto& [client, token] : clients_)
        if (client->isEqual(*probe)) return client;
    // Both captures are weak. The client would otherwise own an observer that owns the client, and
    // neither would be freed.
    std::weak_ptr<PadlinkDaemon> weak = shared_from_this();
    std::weak_ptr<_PKIPCRemoteProcess> weakClient = probe;
    int token = probe->addConnectionsObserver(
        [weak, weakClient](const _PKIPCRemoteProcess::Connections& now) {
            auto self = weak.lock();
            auto client = weakClient.lock();
            if (self && client) self->clientConnectionsDidChange(client, now);
        });
    // The entry goes in before the refresh so that it is counted: with one active device and no
    // earlier clients, the size becomes 1 and the transaction is taken.
    clients_.emplace_back(probe, token);
    refreshClientTransaction();
    PKDLog(OS_LOG_TYPE_INFO, "Added client: %@", probe);
    return probe;
}

// Callers may already hold clientsLock_, as clientForConnection does, which works only because the
// mutex is recursive.
void PadlinkDaemon::refreshClientTransaction() {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    PKDLog(OS_LOG_TYPE_INFO, "refreshClientTransaction - %lu clients and %lu active devices",
           static_cast<unsigned long>(clients_.size()),
           static_cast<unsigned long>(activeDevicesCount_));
    // Both conditions are needed: two clients with no active device hold nothing, nor does one
    // device without clients. A transaction already held is kept, so repeated refreshes don't
    // create new ones.
    if (!clients_.empty() && activeDevicesCount_ > 0) {
        if (!clientTransaction_)
            clientTransaction_ = os_transaction_create(kPadlinkClientTransaction);
    } else {
        clientTransaction_.reset();
    }
    PKDLog(OS_LOG_TYPE_INFO, "client transaction = %@", clientTransaction_);
}

void PadlinkDaemon::clientConnectionsDidChange(
    const std::shared_ptr<_PKIPCRemoteProcess>& client,
    const _PKIPCRemoteProcess::Connections& connections) {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    // Only a client whose last connection has gone is removed. The observer reports the same
    // object that was stored, so comparing pointers is enough to find it.
    if (connections.empty()) {
        auto it = std::find_if(clients_.begin(), clients_.end(),
                               [&](const auto& c) { return c.first == client; });
        if (it != clients_.end()) {
            // The token must be used before erase destroys the entry that holds it. The caller's
            // shared_ptr keeps the client alive for the log line.
            client->removeConnectionsObserver(it->second);
            clients_.erase(it);
            PKDLog(OS_LOG_TYPE_INFO, "Removed client: %@", client);
        }
    }
    refreshClientTransaction();
}

void PadlinkDaemon::activeControllerDevicesDidChange(size_t count) {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    activeDevicesCount_ = count;
    refreshClientTransaction();
}

// The block runs before os_activity_initiate returns, so it can capture locals by reference and
// set the answer. An unknown service name leaves accepted false.
bool PadlinkDaemon::listener(const std::shared_ptr<FKRelmListener>& listener,
                             const std::shared_ptr<FKRelmConnection>& connection) {
    bool accepted = false;
    os_activity_initiate("Incoming Connection", OS_ACTIVITY_FLAG_DEFAULT, [&] {
        auto process = clientForConnection(connection);
        std::string service = connection->serviceName();
        // The connection's own service name comes first; the listener's name is used only when
        // that is empty.
        if (service.empty() && listener) service = listener->serviceName();
        std::string peer = "pid " + std::to_string(connection->processIdentifier());
        if (service == kPadlinkAppService) {
            PKDLog(OS_LOG_TYPE_INFO, "Accepting app connection '%@' to named service '%@'", peer,
                   service);
            auto app = _PKAppClientConnection::initWithConnection(connection, process);
            // The process records the connection, and the proxy is set as its server, before
            // resume is called last. This way the connection is fully wired when it starts.
            process->addConnection(app);
            auto proxy = _PKAppClientProxy::clientProxyWithConnection(
                app, _PKControllerManagerServer::sharedInstance());
            app->setServer(proxy);
            proxy->resume();
            accepted = true;
        } else if (service == kPadlinkDriverService) {
            PKDLog(OS_LOG_TYPE_INFO, "Accepting driver connection '%@' to named service '%@'", peer,
                   service);
            auto driver = _PKDriverClientConnection::initWithConnection(connection, process);
            // For drivers and haptics the respective manager decides, so the connection may still
            // be refused here.
            accepted = _PKControllerManagerServer::sharedInstance()->acceptIncomingDriverConnection(
                driver);
        } else if (service == kPadlinkHapticsService) {
            accepted =
                _PKHapticServerManager::sharedInstance()->acceptNewConnection(connection, process);
        } else {
            PKDLog(OS_LOG_TYPE_INFO, "Rejecting connection '%@' for unknown named service '%@'",
                   peer, service);
        }
    });
    return accepted;
}

void PadlinkDaemon::registerAgentConnection(
    const std::shared_ptr<_PKAgentConnectionRegistration>& r) {
    if (!r) return;
    std::lock_guard<std::mutex> guard(agentLock_);
    // There is one registration per user identifier, and a later one for the same user takes the
    // place of the earlier.
    agentRegistrations_[r->userIdentifier()] = r;
}

void PadlinkDaemon::unregisterAgentConnection(
    const std::shared_ptr<_PKAgentConnectionRegistration>& r) {
    if (!r) return;
    // The entry is moved out under the lock but invalidated after it is released. Invalidating
    // drops handles of unknown type whose destructors may run other code, and agentLock_ is not
    // recursive, so a call back into these methods would deadlock.
    std::shared_ptr<_PKAgentConnectionRegistration> old;
    {
        std::lock_guard<std::mutex> guard(agentLock_);
        auto it = agentRegistrations_.find(r->userIdentifier());
        if (it == agentRegistrations_.end()) return;
        old = it->second;
        agentRegistrations_.erase(it);
    }
    old->invalidate();
}

size_t PadlinkDaemon::clientCount() const {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    return clients_.size();
}

uint64_t PadlinkDaemon::activeDevicesCount() const {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    return activeDevicesCount_;
}

bool PadlinkDaemon::holdsClientTransaction() const {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    return bool(clientTransaction_);
}
