/*
 * Tracks which sessions a client process has open. A session's resume installs end handlers on its
 * connection; when the connection ends, they let the subclass clean up and then take the session
 * out of its process. The process owns its sessions strongly while a session points back weakly,
 * so neither keeps the other alive in a circle. Each addition or removal sends observers the new
 * collection.
 */
#include "padlink/_PKIPCRemoteProcess.h"

#include <algorithm>

void _PKIPCClientConnection::resume() {
    std::weak_ptr<_PKIPCClientConnection> weak = weak_from_this();
    // Captures weakly because the session owns connection_, and a strong pointer in its handler
    // would keep the session alive through itself. The locked self then keeps the session alive
    // until the handler is done, even if removeConnection drops the last other reference.
    auto ended = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Runs before the removal, so a driver's devices are withdrawn while its session is still
        // listed.
        self->connectionEnded();
        if (auto p = self->process()) p->removeConnection(self.get());
    };
    connection_->setInvalidationHandler(ended);
    // An interruption ends the session just as invalidation does. If both happen, the second
    // removal finds nothing and returns quietly.
    connection_->setInterruptionHandler(ended);
    connection_->resume();
}

std::string _PKIPCClientConnection::description() const {
    return "<connection " + connection_->serviceName() + " pid " +
           std::to_string(connection_->processIdentifier()) + ">";
}

std::shared_ptr<_PKIPCRemoteProcess> _PKIPCRemoteProcess::initWithConnection(
    const std::shared_ptr<FKRelmConnection>& connection) {
    relm_audit_token_t token = connection->auditToken();
    // Word 7 of the audit token is stored as startTime_, which isEqual compares along with the
    // pid. Plain new is used since make_shared cannot reach the private constructor.
    return std::shared_ptr<_PKIPCRemoteProcess>(
        new _PKIPCRemoteProcess(connection->processIdentifier(), token.val[7]));
}

std::string _PKIPCRemoteProcess::description() const {
    return "<_PKIPCRemoteProcess pid " + std::to_string(pid_) + ">";
}

_PKIPCRemoteProcess::Connections _PKIPCRemoteProcess::connections() const {
    std::lock_guard<std::mutex> guard(mu_);
    return connections_;
}

void _PKIPCRemoteProcess::addConnection(const std::shared_ptr<_PKIPCClientConnection>& c) {
    Connections now;
    {
        std::lock_guard<std::mutex> guard(mu_);
        connections_.push_back(c);
        // Copied under the same lock as the change, so observers get the collection exactly as
        // this change left it.
        now = connections_;
    }
    notify(now);
}

void _PKIPCRemoteProcess::removeConnection(const _PKIPCClientConnection* c) {
    Connections now;
    {
        std::lock_guard<std::mutex> guard(mu_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [c](const auto& e) { return e.get() == c; });
        // A session that is not listed causes no notification.
        if (it == connections_.end()) return;
        connections_.erase(it);
        now = connections_;
    }
    notify(now);
}

int _PKIPCRemoteProcess::addConnectionsObserver(std::function<void(const Connections&)> observer) {
    std::lock_guard<std::mutex> guard(mu_);
    // The current number is stored and then returned while it is advanced, so the first observer
    // gets 1 and the next 2; numbers are not reused after removal.
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void _PKIPCRemoteProcess::removeConnectionsObserver(int token) {
    std::lock_guard<std::mutex> guard(mu_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const auto& o) { return o.first == token; }),
                     observers_.end());
}

// Takes mu_ itself, so callers must have released it. Observers run unlocked and may call back
// into this process object.
void _PKIPCRemoteProcess::notify(const Connections& now) {
    std::vector<std::function<void(const Connections&)>> observers;
    {
        std::lock_guard<std::mutex> guard(mu_);
        for (const auto& o : observers_) observers.push_back(o.second);
    }
    for (const auto& o : observers) o(now);
}

// Defines the same factory for each session class; being a member, it can use the inherited
// constructors, which are protected.
#define PK_CONNECTION_FACTORY(Class)                                              \
    std::shared_ptr<Class> Class::initWithConnection(                             \
        std::shared_ptr<FKRelmConnection> connection,                             \
        const std::shared_ptr<_PKIPCRemoteProcess>& process) {                    \
        return std::shared_ptr<Class>(new Class(std::move(connection), process)); \
    }
PK_CONNECTION_FACTORY(_PKAppClientConnection)
PK_CONNECTION_FACTORY(_PKDriverClientConnection)
PK_CONNECTION_FACTORY(_PKHapticClientConnection)
