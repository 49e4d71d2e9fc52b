/*
 * Relays game controller input between processes. listener() sorts each new connection by where
 * the calling process's resources lie: HID plug-ins and Vaxtra get the delegate itself as exported
 * object, an app gets a narrower AppRelayEndpoint. Values from controller handlers or from remote
 * calls go to the apps in the foreground list, while news of added and removed controllers goes to
 * the full app list. Connections arrive and end at their own times, so each list has its own
 * mutex; where the two app locks are nested, appLock_ comes first.
 */
#include "PKDPadlinkDaemonDelegate.h"

#include <algorithm>
#include <atomic>

#include "PadlinkLog.h"
#include "padlink/PKBundle.h"

namespace {

struct ElementOfInput {
    PKInput input;
    int32_t element;
};
// Pairs each relayed input with the element number that clients receive, so changing a number
// changes what apps are told. The numbers are not contiguous: 19 is followed by 25. An input
// missing from this table gets no value handler in addController.
constexpr ElementOfInput kElements[] = {
    {PKInput::DpadDown, 0},
    {PKInput::DpadRight, 1},
    {PKInput::DpadLeft, 2},
    {PKInput::DpadUp, 3},
    {PKInput::ButtonA, 4},
    {PKInput::ButtonB, 5},
    {PKInput::ButtonX, 6},
    {PKInput::ButtonY, 7},
    {PKInput::LeftShoulder, 8},
    {PKInput::RightShoulder, 9},
    {PKInput::LeftThumbstickDown, 10},
    {PKInput::LeftThumbstickRight, 11},
    {PKInput::LeftThumbstickLeft, 12},
    {PKInput::LeftThumbstickUp, 13},
    {PKInput::RightThumbstickDown, 14},
    {PKInput::RightThumbstickRight, 15},
    {PKInput::RightThumbstickLeft, 16},
    {PKInput::RightThumbstickUp, 17},
    {PKInput::LeftTrigger, 18},
    {PKInput::RightTrigger, 19},
    {PKInput::RightThumbstickButton, 25},
    {PKInput::LeftThumbstickButton, 26},
    {PKInput::ButtonHome, 27},
    {PKInput::ButtonMenu, 28},
    {PKInput::ButtonOptions, 29},
};

// A pid without a bundle gives an empty path, so callers need no null check.
std::string resourcePathOf(pid_t pid) {
    auto bundle = PKBundleWithPID(pid);
    return bundle ? bundle->resourcePath : "";
}

// Vaxtra and app connections are both called back through this one protocol.
std::shared_ptr<FKRelmInterface> clientInterface() {
    auto i = FKRelmInterface::interfaceWithProtocol(PadlinkClientProtocol::protocol());
    return i;
}

// What an app may call: the relay's operations that concern the app itself. Pushing controller
// values, touches and controllers into other apps, and moving other apps by pid, are the
// media-remote daemon's alone.
class AppRelayEndpoint final : public PKDRelayOperations {
  public:
    // The delegate is held weakly, so an endpoint does not keep it alive; once it is gone,
    // permitted calls do nothing. The pid is fixed when the connection is accepted and is what
    // later claims are compared with.
    AppRelayEndpoint(std::weak_ptr<PKDPadlinkDaemonDelegate> delegate, pid_t pid)
        : delegate_(std::move(delegate)), pid_(pid) {}

    void ping() override {
        if (auto d = delegate_.lock()) d->ping();
    }
    void addController(PKControllerRef, bool) override { refuse("addController:forward:"); }
    void removeController(PKControllerRef, bool) override { refuse("removeController:forward:"); }
    void controllerWithUDIDSetValue(uint64_t, double, int32_t, bool) override {
        refuse("controllerWithUDID:setValue:forElement:forward:");
    }
    void controllerWithUDIDSetArrayValue(uint64_t, PKDVector4, int32_t, bool) override {
        refuse("controllerWithUDID:setArrayValue:forElement:forward:");
    }
    void microControllerWithUDID(uint64_t, double, double, uint64_t, bool) override {
        refuse("microControllerWithUDID:setDigitizerX:digitizerY:withTimeStamp:touchDown:");
    }
    void appWillEnterForeground() override {
        if (auto d = delegate_.lock()) d->appWillEnterForeground();
    }
    void appDidEnterBackground() override {
        if (auto d = delegate_.lock()) d->appDidEnterBackground();
    }
    // An app may move only itself: on a connection from pid 400, a call with 400 is passed on and
    // one with 401 is logged and dropped.
    void appWillEnterForegroundWithPID(int32_t pid) override {
        if (pid != pid_) return refuse("appWillEnterForegroundWithPID:");
        if (auto d = delegate_.lock()) d->appWillEnterForegroundWithPID(pid);
    }
    void appDidEnterBackgroundWithPID(int32_t pid) override {
        if (pid != pid_) return refuse("appDidEnterBackgroundWithPID:");
        if (auto d = delegate_.lock()) d->appDidEnterBackgroundWithPID(pid);
    }

  private:
    // Writes a log line and nothing more; the calling app gets no error back through this call.
    void refuse(const char* operation) const {
        PKDLog(OS_LOG_TYPE_ERROR, "Refusing %{public}s from app pid %d", operation, int(pid_));
    }
    std::weak_ptr<PKDPadlinkDaemonDelegate> delegate_;
    pid_t pid_;
};

}  // namespace

// Gives -1 for an input that is not in the table. Table numbers start at 0, so -1 cannot be
// mistaken for an element.
int32_t PKDElementForInput(PKInput input) {
    for (const auto& e : kElements)
        if (e.input == input) return e.element;
    return -1;
}

// The accessors copy the shared pointer under the lock, so the caller's copy stays valid after the
// lock is released.
std::shared_ptr<FKRelmRemoteProxy> PKHIDRelmConnection::interface() const {
    std::lock_guard<std::mutex> guard(mu_);
    return interface_;
}
std::shared_ptr<FKRelmConnection> PKHIDRelmConnection::connection() const {
    std::lock_guard<std::mutex> guard(mu_);
    return connection_;
}
uint64_t PKHIDRelmConnection::registryID() const {
    std::lock_guard<std::mutex> guard(mu_);
    return registryID_;
}

PKDPadlinkDaemonDelegate::~PKDPadlinkDaemonDelegate() {
    PKDLog(OS_LOG_TYPE_DEFAULT, "dealloc");
}

// Picks the accept method by path, with the HID plug-in directory tested first and Vaxtra's
// second. A process found in neither is handled as an app.
bool PKDPadlinkDaemonDelegate::listener(const std::shared_ptr<FKRelmListener>& listener,
                                        const std::shared_ptr<FKRelmConnection>& connection) {
    std::string resourcePath = resourcePathOf(connection->processIdentifier());
    PKDLog(OS_LOG_TYPE_INFO, "New connection '%@' for listener '%@' from %@",
           std::string("pid " + std::to_string(connection->processIdentifier())),
           listener ? listener->serviceName() : std::string(), resourcePath);
    if (PKPathIsWithin(resourcePath, kPKDHIDPluginDirectory))
        return acceptNewConnectionFromHIDPlugin(connection);
    if (PKPathIsWithin(resourcePath, kPKDVaxtraSupportDirectory))
        return acceptNewConnectionFromVaxtra(connection);
    return acceptNewConnectionFromPKEnabledApp(connection);
}

// Accepting and listing are separate steps here: the connection is resumed at once, but it enters
// hidConnections_ only when the plug-in replies with its registry ID.
bool PKDPadlinkDaemonDelegate::acceptNewConnectionFromHIDPlugin(
    const std::shared_ptr<FKRelmConnection>& connection) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "acceptNewConnectionFromHIDPlugin: %@",
           std::to_string(connection->processIdentifier()));
    connection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::daemonRelmInterface()));
    // shared_from_this() requires that the delegate is already owned by a shared_ptr; without an
    // owner it throws.
    connection->setExportedObject(shared_from_this());
    connection->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(PKHIDRelmInterface::protocol()));
    // Set when the connection ends: a registry-ID reply that comes later adds nothing.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The connection stores the handlers below, so a strong capture of the connection would make
    // it keep itself alive.
    std::weak_ptr<PKDPadlinkDaemonDelegate> weakSelf = weak_from_this();
    std::weak_ptr<FKRelmConnection> weakConnection = connection;
    auto onEnd = [weakSelf, weakConnection, ended] {
        auto self = weakSelf.lock();
        if (!self) return;  // a late reply finds no delegate either
        // The flag is set and read under hidLock_, which settles the race with the reply. Either
        // the reply adds its entry first and it is erased here, or the flag is set first and the
        // reply adds nothing.
        std::lock_guard<std::mutex> guard(self->hidLock_);
        ended->store(true);
        auto c = weakConnection.lock();
        auto& list = self->hidConnections_;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& h) { return h->connection() == c; });
        if (it != list.end()) list.erase(it);
    };
    // One handler serves both events. If both occur, the second run finds no entry left and
    // changes nothing.
    connection->setInvalidationHandler(onEnd);
    connection->setInterruptionHandler(onEnd);
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [](FKErrorPtr error) { PKDLog(OS_LOG_TYPE_DEFAULT, "error: %@", error); });
    // Interfaces, exported object and handlers are all set before the connection is resumed, so no
    // message or early end finds them missing.
    connection->resume();
    // The reply lambda owns the proxy, both to keep it until the answer comes and to store it
    // beside its connection.
    proxy->call<&PKHIDRelmInterface::requestServiceWithReply>(std::function<void(uint64_t)>(
        [weakSelf, weakConnection, proxy, ended](uint64_t registryID) {
            PKDLog(OS_LOG_TYPE_DEFAULT, "Received connection from registryID %@",
                   std::to_string(registryID));
            auto self = weakSelf.lock();
            auto c = weakConnection.lock();
            if (!self || !c) return;
            std::lock_guard<std::mutex> guard(self->hidLock_);
            if (ended->load()) return;
            self->hidConnections_.push_back(
                std::make_shared<PKHIDRelmConnection>(c, proxy, registryID));
        }));
    return true;
}

// Sets up a two-way connection: Vaxtra may call the delegate's full set of relay operations and is
// called back through the client protocol.
bool PKDPadlinkDaemonDelegate::acceptNewConnectionFromVaxtra(
    const std::shared_ptr<FKRelmConnection>& connection) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "acceptNewConnectionFromVaxtra: %@",
           std::to_string(connection->processIdentifier()));
    connection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::padlinkDaemon()));
    connection->setExportedObject(shared_from_this());
    connection->setRemoteObjectInterface(clientInterface());
    std::weak_ptr<FKRelmConnection> weak = connection;
    // Clearing both handlers means that an end reported as interruption and then as invalidation
    // is handled once.
    auto onEnd = [weak] {
        if (auto c = weak.lock()) {
            c->setInvalidationHandler(nullptr);
            c->setInterruptionHandler(nullptr);
        }
    };
    connection->setInvalidationHandler(onEnd);
    connection->setInterruptionHandler(onEnd);
    connection->resume();
    // One Vaxtra connection is remembered at a time, and a newer one takes the place of the last.
    std::lock_guard<std::mutex> guard(vaxtradLock_);
    vaxtrad_ = connection;
    return true;
}

// Creates one entry that both app lists share, which lets later code find an app in either list by
// comparing pointers.
bool PKDPadlinkDaemonDelegate::acceptNewConnectionFromPKEnabledApp(
    const std::shared_ptr<FKRelmConnection>& connection) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "acceptNewConnectionFromPKEnabledApp: %@",
           std::to_string(connection->processIdentifier()));
    auto entry = std::make_shared<const PKDAppConnection>(PKDAppConnection{
        connection, connection->remoteObjectProxyWithErrorHandler([](FKErrorPtr) {})});
    {
        // A new app counts as foreground from the start, before it has reported any state. This
        // lock is released before appLock_ is taken below, so the two are not nested here and
        // cannot deadlock with code that takes appLock_ first.
        std::lock_guard<std::mutex> guard(foregroundLock_);
        foregroundAppConnections_.push_back(entry);
    }
    connection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::remoteDaemonProxy()));
    // The app is given an endpoint bound to its pid instead of the delegate, which keeps the
    // operations for controllers and other apps out of its reach.
    connection->setExportedObject(
        std::make_shared<AppRelayEndpoint>(weak_from_this(), connection->processIdentifier()));
    connection->setRemoteObjectInterface(clientInterface());
    {
        std::lock_guard<std::mutex> guard(appLock_);
        appConnections_.push_back(entry);
    }
    // The entry holds the connection and the connection holds the handlers, so capturing the entry
    // strongly would close an ownership cycle.
    std::weak_ptr<const PKDAppConnection> weakEntry = entry;
    std::weak_ptr<FKRelmConnection> weakConnection = connection;
    std::weak_ptr<PKDPadlinkDaemonDelegate> weakSelf = weak_from_this();
    auto onEnd = [weakConnection, weakSelf, weakEntry] {
        // All captures are turned into local owners before the handlers are cleared, because
        // clearing them may destroy this lambda along with its captures.
        auto c = weakConnection.lock();
        auto self = weakSelf.lock();
        auto e = weakEntry.lock();
        if (!c || !self || !e) return;
        c->setInvalidationHandler(nullptr);
        c->setInterruptionHandler(nullptr);
        bool insideVaxtra =
            PKPathIsWithin(resourcePathOf(c->processIdentifier()), kPKDVaxtraSupportDirectory);
        bool resetInputMode = false;
        {
            std::lock_guard<std::mutex> apps(self->appLock_);
            {
                // Whether the app was in the foreground must be read before it is erased below.
                // The inner scope frees foregroundLock_ before it is locked again, since a
                // std::mutex must not be locked twice by one thread. appLock_ stays held
                // throughout, so moveAppWithPID cannot move the app in between.
                std::lock_guard<std::mutex> foreground(self->foregroundLock_);
                auto& fg = self->foregroundAppConnections_;
                resetInputMode = std::find(fg.begin(), fg.end(), e) != fg.end() && !insideVaxtra;
            }
            auto& list = self->appConnections_;
            list.erase(std::remove(list.begin(), list.end(), e), list.end());
            std::lock_guard<std::mutex> foreground(self->foregroundLock_);
            auto& fg = self->foregroundAppConnections_;
            fg.erase(std::remove(fg.begin(), fg.end(), e), fg.end());
        }
        // Outside the locks: the notification is another component's.
        if (resetInputMode) PKSetRemoteInputMode(0);
    };
    connection->setInvalidationHandler(onEnd);
    connection->setInterruptionHandler(onEnd);
    // Resumed last, when the entry is in both lists and the handlers are set, so an early end
    // finds something to remove.
    connection->resume();
    return true;
}

void PKDPadlinkDaemonDelegate::ping() {
    PKDLog(OS_LOG_TYPE_DEFAULT, "ping");
}

// Hooks the controller's inputs up to the relay, then announces it to the apps unless forward is
// set. The handlers hold the delegate weakly and carry the device hash, which tells clients which
// controller a value belongs to.
void PKDPadlinkDaemonDelegate::addController(PKControllerRef controller, bool forward) {
    if (!controller) return;
    PKDLog(OS_LOG_TYPE_DEFAULT, "addController:%@ for hash:%lu", controller,
           static_cast<unsigned long>(controller->deviceHash()));
    std::weak_ptr<PKDPadlinkDaemonDelegate> weak = weak_from_this();
    const uint64_t udid = controller->deviceHash();
    for (const auto& e : kElements) {
        int32_t element = e.element;
        // A handler knows its element from the table: ButtonA changing to 1.0 is sent as element 4
        // with value 1.0.
        controller->setValueChangedHandler(e.input, [weak, udid, element, forward](float value) {
            if (auto self = weak.lock())
                self->controllerWithUDIDSetValue(udid, value, element, forward);
        });
    }
    // One motion sample becomes two messages, gravity and user acceleration, each padded with 0 as
    // its fourth component. A controller that reports itself as a VLM remote gets no motion
    // handler.
    if (!controller->isVLMRemote())
        controller->setMotionValueChangedHandler([weak, udid, forward](const PKMotionSample& s) {
            auto self = weak.lock();
            if (!self) return;
            self->controllerWithUDIDSetArrayValue(
                udid, PKDVector4{{s.gravity.x, s.gravity.y, s.gravity.z, 0}},
                PKDElementMotionGravity, forward);
            self->controllerWithUDIDSetArrayValue(
                udid,
                PKDVector4{{s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z, 0}},
                PKDElementMotionUserAcceleration, forward);
        });
    // A pause carries no value of its own, so 1.0 is sent with the pause element. Without forward,
    // controllerWithUDIDSetValue drops it, so a pause reaches apps only if the controller was
    // added with forward set.
    controller->setControllerPausedHandler([weak, udid, forward] {
        if (auto self = weak.lock())
            self->controllerWithUDIDSetValue(udid, 1.0, PKDElementPause, forward);
    });
    // Apps hear of the controller only once its inputs are relayed: a driver that reports a value
    // as soon as an app has seen the controller must not have it dropped.
    if (!forward) {
        // Uses the full app list, so apps in the background hear of the controller too.
        std::lock_guard<std::mutex> guard(appLock_);
        for (const auto& app : appConnections_)
            app->proxy->call<&PadlinkClientProtocol::addControllerForBazrinRemote>(controller);
    }
}

void PKDPadlinkDaemonDelegate::removeController(PKControllerRef controller, bool forward) {
    if (!controller) return;
    PKDLog(OS_LOG_TYPE_DEFAULT, "removeController:%@ for hash: %lu", controller,
           static_cast<unsigned long>(controller->deviceHash()));
    // As in addController, apps are told only when forward is false; otherwise the call just
    // leaves a log line.
    if (forward) return;
    std::lock_guard<std::mutex> guard(appLock_);
    for (const auto& app : appConnections_)
        app->proxy->call<&PadlinkClientProtocol::removeController>(controller);
}

// Common path for values, vectors and touches. foregroundLock_ is held for the whole loop, so the
// callback must not call anything that takes it, such as moveAppWithPID. With no foreground app,
// nothing is sent.
void PKDPadlinkDaemonDelegate::sendToForegroundApps(
    const std::function<void(FKRelmRemoteProxy&)>& send) {
    std::lock_guard<std::mutex> guard(foregroundLock_);
    for (const auto& app : foregroundAppConnections_) send(*app->proxy);
}

void PKDPadlinkDaemonDelegate::controllerWithUDIDSetValue(uint64_t udid, double value,
                                                          int32_t element, bool forward) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "udid:%ld, value:%f, element:%d", static_cast<long>(udid), value,
           int(element));
    // Only a pause depends on forward; values of other elements go out either way.
    if (element == PKDElementPause && !forward) return;
    sendToForegroundApps([&](FKRelmRemoteProxy& p) {
        p.call<&PadlinkClientProtocol::controllerWithUDIDSetValue>(udid, value, element);
    });
}

// The forward argument is unnamed and has no effect here. The four components travel as separate
// arguments, in index order.
void PKDPadlinkDaemonDelegate::controllerWithUDIDSetArrayValue(uint64_t udid, PKDVector4 value,
                                                               int32_t element, bool) {
    sendToForegroundApps([&](FKRelmRemoteProxy& p) {
        p.call<&PadlinkClientProtocol::controllerWithUDIDSetValues>(
            udid, value.v[0], value.v[1], value.v[2], value.v[3], element);
    });
}

void PKDPadlinkDaemonDelegate::microControllerWithUDID(uint64_t udid, double x, double y,
                                                       uint64_t timeStamp, bool touchDown) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "UDID:%ld, digitizerXY:%.1f,%.1f, touchDown:%d",
           static_cast<long>(udid), x, y, int(touchDown));
    // A lifted finger has no position: x 0.4 and y 0.2 with touchDown false go out as 0 and 0,
    // while the log line above still shows the values received.
    if (!touchDown) x = y = 0;
    processMicroControllerWithUDID(udid, x, y, timeStamp, touchDown);
}

void PKDPadlinkDaemonDelegate::processMicroControllerWithUDID(uint64_t udid, double x, double y,
                                                              uint64_t timeStamp, bool touchDown) {
    sendToForegroundApps([&](FKRelmRemoteProxy& p) {
        p.call<&PadlinkClientProtocol::microControllerWithUDID>(udid, x, y, timeStamp, touchDown);
    });
}

// This variant and its background counterpart carry no pid and only log; the WithPID variants are
// the ones that change the foreground list.
void PKDPadlinkDaemonDelegate::appWillEnterForeground() {
    PKDLog(OS_LOG_TYPE_DEFAULT, "appWillEnterForeground");
}

void PKDPadlinkDaemonDelegate::appDidEnterBackground() {
    PKDLog(OS_LOG_TYPE_DEFAULT, "appDidEnterBackground");
}

// Changes only the foreground list. An app sent to the background stays in appConnections_, so it
// still hears of controllers and can be found again by pid.
void PKDPadlinkDaemonDelegate::moveAppWithPID(int32_t pid, bool toForeground) {
    // The app list's lock, then the foreground list's: the one nesting order of these locks.
    std::lock_guard<std::mutex> apps(appLock_);
    auto it = std::find_if(appConnections_.begin(), appConnections_.end(), [pid](const auto& a) {
        return a->connection->processIdentifier() == pid;
    });
    if (it == appConnections_.end()) return;  // no app with that pid: nothing changes
    std::lock_guard<std::mutex> foreground(foregroundLock_);
    auto& fg = foregroundAppConnections_;
    // Both lists share the same entry, so pointer equality finds it. Repeating a move changes
    // nothing: an app already present is not added twice, and an absent one is not erased.
    auto present = std::find(fg.begin(), fg.end(), *it);
    if (toForeground && present == fg.end())
        fg.push_back(*it);
    else if (!toForeground && present != fg.end())
        fg.erase(present);
}

void PKDPadlinkDaemonDelegate::appWillEnterForegroundWithPID(int32_t pid) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "appWillEnterForegroundWithPID:%d", int(pid));
    moveAppWithPID(pid, true);
}

void PKDPadlinkDaemonDelegate::appDidEnterBackgroundWithPID(int32_t pid) {
    PKDLog(OS_LOG_TYPE_DEFAULT, "appDidEnterBackgroundWithPID:%d", int(pid));
    moveAppWithPID(pid, false);
}

// The counts are snapshots; a connection may come or go as soon as the lock is released.
size_t PKDPadlinkDaemonDelegate::appConnectionCount() const {
    std::lock_guard<std::mutex> guard(appLock_);
    return appConnections_.size();
}
size_t PKDPadlinkDaemonDelegate::foregroundAppConnectionCount() const {
    std::lock_guard<std::mutex> guard(foregroundLock_);
    return foregroundAppConnections_.size();
}
// Counts plug-ins whose registry ID has arrived, so one that was accepted but has not replied yet
// is not included.
size_t PKDPadlinkDaemonDelegate::hidConnectionCount() const {
    std::lock_guard<std::mutex> guard(hidLock_);
    return hidConnections_.size();
}
// Returns a shared copy, so the caller's connection object stays alive even if a newer Vaxtra
// connection replaces it here.
std::shared_ptr<FKRelmConnection> PKDPadlinkDaemonDelegate::vaxtrad() const {
    std::lock_guard<std::mutex> guard(vaxtradLock_);
    return vaxtrad_;
}
