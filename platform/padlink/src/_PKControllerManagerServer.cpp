/*
 * Keeps the list of active controllers and connects driver, app and haptics sessions to it. A
 * driver connection is checked for its right and given a DriverSession, whose messages publish,
 * withdraw or feed devices; each change to the list is then told to the observers. An app
 * connection gets an AppSession that answers with the current list. Each device is stored with an
 * owner, the address of the session that published it, so that a driver's devices can be withdrawn
 * together when its connection ends. The list and the observers share mu_, which is not held while
 * observers run.
 */
#include "padlink/_PKControllerManagerServer.h"

#include <algorithm>

#include "fundra/FKProcessShared.h"
#include "padlink/PadlinkProtocols.h"
#include "padlink/PadlinkTesting.h"

namespace {

// A right that is absent or not a boolean counts as not held.
bool holdsRight(const std::shared_ptr<FKRelmConnection>& c, const char* right) {
    FKValue v = c->valueForEntitlement(right);
    return v.asBool().value_or(false);
}

class DriverSession final : public PKDriverServerProtocol {
  public:
    explicit DriverSession(std::weak_ptr<_PKControllerManagerServer> server)
        : server_(std::move(server)) {}

    // The message delivers a const controller while the server's list holds mutable pointers,
    // hence the cast. The session's own address serves as the owner key and is only compared, not
    // dereferenced.
    void publishDevice(std::shared_ptr<const PKController> device) override {
        auto server = server_.lock();
        if (server && device)
            server->publishDevice(std::const_pointer_cast<PKController>(device), this);
    }
    void withdrawDeviceWithHash(uint64_t hash) override {
        if (auto server = server_.lock()) server->withdrawDevice(hash, this);
    }
    void deviceWithHash(uint64_t hash, double value, int32_t input) override {
        // Checked before the cast, so that PKInput(input) names a real input; Count itself is
        // already out of range.
        if (input < 0 || input >= int32_t(PKInput::Count)) return;
        if (auto c = owned(hash)) c->setValue(PKInput(input), float(value));
    }
    void deviceWithHashSetGravity(uint64_t hash, double gx, double gy, double gz, double ax,
                                  double ay, double az) override {
        if (auto c = owned(hash)) c->setMotion({{gx, gy, gz}, {ax, ay, az}});
    }
    void pauseDeviceWithHash(uint64_t hash) override {
        if (auto c = owned(hash)) c->pause();
    }
    void pingWithReply(std::function<void(bool)> reply) override { reply(true); }

  private:
    // A driver reports inputs only for devices it published.
    std::shared_ptr<PKController> owned(uint64_t hash) const {
        auto server = server_.lock();
        if (!server) return nullptr;
        for (const auto& d : server->activeControllerDevices())
            if (d->deviceHash() == hash) return d;
        return nullptr;
    }
    std::weak_ptr<_PKControllerManagerServer> server_;
};

class AppSession final : public PKAppServerProtocol {
  public:
    explicit AppSession(std::weak_ptr<_PKControllerManagerServer> server)
        : server_(std::move(server)) {}
    void controllersWithReply(
        std::function<void(std::vector<std::shared_ptr<const PKController>>)> reply) override {
        std::vector<std::shared_ptr<const PKController>> out;
        // If the server is gone the reply is still sent, with an empty list, so the client is not
        // left waiting.
        if (auto server = server_.lock())
            for (const auto& d : server->activeControllerDevices()) out.push_back(d);
        reply(std::move(out));
    }

  private:
    std::weak_ptr<_PKControllerManagerServer> server_;
};

class HapticSession final : public PKHapticServerProtocol {
  public:
    void pingWithReply(std::function<void(bool)> reply) override { reply(true); }
};

}  // namespace

const std::shared_ptr<_PKControllerManagerServer>& _PKControllerManagerServer::sharedInstance() {
    static const auto shared = [] {
        PKController::registerClass();  // sessions decode controllers
        return std::make_shared<_PKControllerManagerServer>();
    }();
    return shared;
}

// Returns a copy, so callers can walk it without the lock while drivers come and go.
_PKControllerManagerServer::Devices _PKControllerManagerServer::activeControllerDevices() const {
    std::lock_guard<std::mutex> guard(mu_);
    Devices out;
    for (const auto& d : devices_) out.push_back(d.first);
    return out;
}

int _PKControllerManagerServer::addActiveControllerDevicesObserver(
    std::function<void(const Devices&)> observer, bool initial) {
    int token;
    {
        std::lock_guard<std::mutex> guard(mu_);
        token = nextToken_++;
        observers_.emplace_back(token, observer);
    }
    // Called after the lock is released, because activeControllerDevices takes the same
    // non-recursive mutex. The observer was stored as a copy above so that it can still be called
    // here.
    if (initial) observer(activeControllerDevices());
    return token;
}

void _PKControllerManagerServer::removeActiveControllerDevicesObserver(int token) {
    std::lock_guard<std::mutex> guard(mu_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const auto& o) { return o.first == token; }),
                     observers_.end());
}

// Refuses a null driver or one without the right before touching the connection. Otherwise
// everything is set up first and resume comes last, so no message can arrive before there is an
// object to handle it.
bool _PKControllerManagerServer::acceptIncomingDriverConnection(
    const std::shared_ptr<_PKDriverClientConnection>& driver) {
    if (!driver || !holdsRight(driver->connection(), kPKDriverEntitlement)) return false;
    auto session = std::make_shared<DriverSession>(sharedInstance());
    const void* owner = session.get();
    std::weak_ptr<_PKControllerManagerServer> weak = sharedInstance();
    // Set before resume so that an early end is not missed. The raw owner is enough because it
    // only selects entries, and the weak pointer keeps the handler from extending the server's
    // life.
    driver->onEnd = [weak, owner] {
        if (auto server = weak.lock()) server->withdrawDevicesOf(owner);
    };
    driver->connection()->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKDriverServerProtocol::protocol()));
    driver->connection()->setExportedObject(session);
    // Added before resume, so that the end handler finds the session in the process's list and can
    // remove it.
    if (auto p = driver->process()) p->addConnection(driver);
    driver->resume();
    return true;
}

void _PKControllerManagerServer::publishDevice(const std::shared_ptr<PKController>& device,
                                               const void* owner) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        // The first publisher of a hash keeps it: a second publication, by the same driver or
        // another, changes nothing and tells no observer.
        for (const auto& d : devices_)
            if (d.first->deviceHash() == device->deviceHash()) return;
        devices_.emplace_back(device, owner);
    }
    notify();
}

void _PKControllerManagerServer::withdrawDevice(uint64_t hash, const void* owner) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) {
            // Both hash and owner must match, so a driver cannot withdraw a device that another
            // session published.
            return d.first->deviceHash() == hash && d.second == owner;
        });
        if (it == devices_.end()) return;
        devices_.erase(it);
    }
    notify();
}

void _PKControllerManagerServer::withdrawDevicesOf(const void* owner) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        // One pass and one notification for however many devices match: with owners A, B, A,
        // withdrawing A leaves the one device of B, and observers hear a single change.
        auto it = std::remove_if(devices_.begin(), devices_.end(),
                                 [&](const auto& d) { return d.second == owner; });
        // Nothing owned means no notification, so a second call for the same owner has no effect.
        if (it == devices_.end()) return;
        devices_.erase(it, devices_.end());
    }
    notify();
}

// Must be called without mu_ held, as it locks it twice itself. Observers are copied and run
// unlocked, so they may add or remove observers or read the list; one removed after the copy still
// gets this call.
void _PKControllerManagerServer::notify() {
    Devices now = activeControllerDevices();
    std::vector<std::function<void(const Devices&)>> observers;
    {
        std::lock_guard<std::mutex> guard(mu_);
        for (const auto& o : observers_) observers.push_back(o.second);
    }
    for (const auto& o : observers) o(now);
}

// A null owner marks test devices. Driver sessions use their own address, which is not null, so
// the two kinds cannot withdraw each other's devices.
void PadlinkTestingPublishDevice(const std::shared_ptr<PKController>& device) {
    _PKControllerManagerServer::sharedInstance()->publishDevice(device, nullptr);
}

void PadlinkTestingWithdrawDevices() {
    _PKControllerManagerServer::sharedInstance()->withdrawDevicesOf(nullptr);
}

std::shared_ptr<_PKAppClientProxy> _PKAppClientProxy::clientProxyWithConnection(
    const std::shared_ptr<_PKAppClientConnection>& connection,
    const std::shared_ptr<_PKControllerManagerServer>& server) {
    auto proxy = std::make_shared<_PKAppClientProxy>();
    // Kept weakly because the connection can hold this proxy through setServer; strong pointers
    // both ways would keep both alive forever.
    proxy->connection_ = connection;
    proxy->exported_ = std::make_shared<AppSession>(server);
    return proxy;
}

void _PKAppClientProxy::resume() {
    auto c = connection_.lock();
    if (!c) return;
    // Interface and object go in before resume, for the same reason as with drivers. The session
    // is not added to its process here.
    c->connection()->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKAppServerProtocol::protocol()));
    c->connection()->setExportedObject(exported_);
    c->resume();
}

const std::shared_ptr<_PKHapticServerManager>& _PKHapticServerManager::sharedInstance() {
    static const auto& shared = FKMakeProcessShared<_PKHapticServerManager>();
    return shared;
}

bool _PKHapticServerManager::acceptNewConnection(
    const std::shared_ptr<FKRelmConnection>& connection,
    const std::shared_ptr<_PKIPCRemoteProcess>& process) {
    // The right is checked first, so a refused connection is left unconfigured and not resumed.
    if (!connection || !holdsRight(connection, kPKHapticsEntitlement)) return false;
    auto session = _PKHapticClientConnection::initWithConnection(connection, process);
    connection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKHapticServerProtocol::protocol()));
    connection->setExportedObject(std::make_shared<HapticSession>());
    // The process keeps the session alive from here until its end handler removes it.
    if (process) process->addConnection(session);
    session->resume();
    return true;
}
