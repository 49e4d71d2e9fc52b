// The delegate of the older relay service: tells HID plug-ins, the media-remote daemon and apps
// apart by where their executables are installed, relays controller events to the apps in the
// foreground and follows which apps are in the foreground.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "PadlinkRelayProtocols.h"
#include "relm/FKRelmListener.h"

// Executables below this directory are HID plug-ins.
inline constexpr const char* kPKDHIDPluginDirectory = "/usr/libexec";
// Executables below this directory are the media-remote daemon.
inline constexpr const char* kPKDVaxtraSupportDirectory =
    "/System/Library/PrivateFrameworks/Vaxtra.framework/Support";

// Element numbers of relayed inputs.
enum PKDElementNumber : int32_t {
    PKDElementMotionGravity = 20,
    PKDElementMotionUserAcceleration = 21,
    PKDElementPause = 24,
};
// The element of a controller input.
int32_t PKDElementForInput(PKInput input);

class PKHIDRelmConnection {
  public:
    PKHIDRelmConnection(std::shared_ptr<FKRelmConnection> connection,
                        std::shared_ptr<FKRelmRemoteProxy> interface, uint64_t registryID)
        : interface_(std::move(interface)),
          connection_(std::move(connection)),
          registryID_(registryID) {}
    std::shared_ptr<FKRelmRemoteProxy> interface() const;
    std::shared_ptr<FKRelmConnection> connection() const;
    uint64_t registryID() const;

  private:
    mutable std::mutex mu_;
    std::shared_ptr<FKRelmRemoteProxy> interface_;
    std::shared_ptr<FKRelmConnection> connection_;
    uint64_t registryID_;
};

// An accepted app: its connection and the remote proxy that relays reach it through (made once;
// its errors are ignored).
struct PKDAppConnection {
    std::shared_ptr<FKRelmConnection> connection;
    std::shared_ptr<FKRelmRemoteProxy> proxy;
};
using PKDAppConnectionRef = std::shared_ptr<const PKDAppConnection>;

class PKDPadlinkDaemonDelegate : public FKRelmListenerDelegate,
                                 public PKDRelayOperations,
                                 public std::enable_shared_from_this<PKDPadlinkDaemonDelegate> {
  public:
    PKDPadlinkDaemonDelegate() { PKController::registerClass(); }
    ~PKDPadlinkDaemonDelegate() override;

    bool listener(const std::shared_ptr<FKRelmListener>& listener,
                  const std::shared_ptr<FKRelmConnection>& connection) override;
    bool acceptNewConnectionFromPKEnabledApp(const std::shared_ptr<FKRelmConnection>& connection);
    bool acceptNewConnectionFromVaxtra(const std::shared_ptr<FKRelmConnection>& connection);
    bool acceptNewConnectionFromHIDPlugin(const std::shared_ptr<FKRelmConnection>& connection);

    void ping() override;
    void addController(PKControllerRef controller, bool forward) override;
    void removeController(PKControllerRef controller, bool forward) override;
    void controllerWithUDIDSetValue(uint64_t udid, double value, int32_t element,
                                    bool forward) override;
    void controllerWithUDIDSetArrayValue(uint64_t udid, PKDVector4 value, int32_t element,
                                         bool forward) override;
    void microControllerWithUDID(uint64_t udid, double x, double y, uint64_t timeStamp,
                                 bool touchDown) override;
    void processMicroControllerWithUDID(uint64_t udid, double x, double y, uint64_t timeStamp,
                                        bool touchDown);
    void appWillEnterForeground() override;
    void appDidEnterBackground() override;
    void appWillEnterForegroundWithPID(int32_t pid) override;
    void appDidEnterBackgroundWithPID(int32_t pid) override;

    bool shouldKeepRunning() const { return true; }

    // Observation for tests.
    size_t appConnectionCount() const;
    size_t foregroundAppConnectionCount() const;
    size_t hidConnectionCount() const;
    std::shared_ptr<FKRelmConnection> vaxtrad() const;

  private:
    void sendToForegroundApps(const std::function<void(FKRelmRemoteProxy&)>& send);
    // Adds the first app connection of the pid to the foreground list, or removes it.
    void moveAppWithPID(int32_t pid, bool toForeground);

    mutable std::mutex appLock_;
    std::vector<PKDAppConnectionRef> appConnections_;
    mutable std::mutex foregroundLock_;
    std::vector<PKDAppConnectionRef> foregroundAppConnections_;
    mutable std::mutex vaxtradLock_;
    std::shared_ptr<FKRelmConnection> vaxtrad_;
    mutable std::mutex hidLock_;
    std::vector<std::shared_ptr<PKHIDRelmConnection>> hidConnections_;
};
