// The controller manager server: the active controller devices (published by driver plug-ins,
// observable), the acceptance of driver sessions and the app sessions' server side.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "padlink/PKController.h"
#include "padlink/_PKIPCRemoteProcess.h"

// The right a driver plug-in needs (boolean true).
inline constexpr const char* kPKDriverEntitlement = "com.korvane.private.padlink.driver";

class _PKControllerManagerServer {
  public:
    static const std::shared_ptr<_PKControllerManagerServer>& sharedInstance();

    using Devices = std::vector<std::shared_ptr<PKController>>;
    Devices activeControllerDevices() const;
    // Observes `activeControllerDevices`; with `initial` the observer hears the current value at
    // once. Answers a token.
    int addActiveControllerDevicesObserver(std::function<void(const Devices&)> observer,
                                           bool initial);
    void removeActiveControllerDevicesObserver(int token);

    // Accepts a driver session when its peer holds the driver right: serves the driver protocol
    // on it, adds it to its process and resumes it.
    bool acceptIncomingDriverConnection(const std::shared_ptr<_PKDriverClientConnection>& driver);

    // Used by driver sessions.
    void publishDevice(const std::shared_ptr<PKController>& device, const void* owner);
    void withdrawDevice(uint64_t deviceHash, const void* owner);
    void withdrawDevicesOf(const void* owner);

  private:
    void notify();

    mutable std::mutex mu_;
    std::vector<std::pair<std::shared_ptr<PKController>, const void*>> devices_;
    int nextToken_ = 1;
    std::vector<std::pair<int, std::function<void(const Devices&)>>> observers_;
};

// The server side of an app session.
class _PKAppClientProxy {
  public:
    static std::shared_ptr<_PKAppClientProxy> clientProxyWithConnection(
        const std::shared_ptr<_PKAppClientConnection>& connection,
        const std::shared_ptr<_PKControllerManagerServer>& server);
    const std::shared_ptr<FKRelmExported>& exported() const { return exported_; }
    // Serves the app protocol on the session and resumes it.
    void resume();

  private:
    std::weak_ptr<_PKAppClientConnection> connection_;
    std::shared_ptr<FKRelmExported> exported_;
};

// The haptics server: accepts haptics clients that hold the haptics right (boolean true).
inline constexpr const char* kPKHapticsEntitlement = "com.korvane.private.padlink.haptics";

class _PKHapticServerManager {
  public:
    static const std::shared_ptr<_PKHapticServerManager>& sharedInstance();
    bool acceptNewConnection(const std::shared_ptr<FKRelmConnection>& connection,
                             const std::shared_ptr<_PKIPCRemoteProcess>& process);
};
