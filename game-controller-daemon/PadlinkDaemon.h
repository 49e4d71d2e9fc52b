// The game-controller daemon: the app, driver and haptics services (and an agent service that is
// never resumed), the registry of client processes and the keep-alive rule, and the daemon-wide
// services it hands to the frameworks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fundra/FKUserDefaults.h"
#include "padlink/PKDaemon.h"
#include "padlink/PKSSettingsStore.h"
#include "padlink/_PKIPCRemoteProcess.h"
#include "relm/FKRelmListener.h"
#include "system/Transaction.h"

// Declares the daemon singleton, its analytics adapter and the per-user agent registration,
// together with the service names that clients connect to. The daemon plays two roles: as listener
// delegate it receives connections, and as PKDaemon it answers requests for services by protocol
// name. The service names are also what the listener method compares against to choose a handler,
// so each must stay the same for both uses.
inline constexpr const char* kPadlinkAppService = "com.korvane.Padlink.padlinkd.app";
inline constexpr const char* kPadlinkDriverService = "com.korvane.Padlink.padlinkd.driver";
inline constexpr const char* kPadlinkHapticsService = "com.korvane.Padlink.padlinkd.haptics";
inline constexpr const char* kPadlinkAgentService = "com.korvane.Padlink.padlinkd.agent";
inline constexpr const char* kPadlinkMatchStream = "com.korvane.drivora.match.padlink";
inline constexpr const char* kPadlinkClientTransaction =
    "padlinkd has a client and a game controller device is active";

// Keeps two opaque handles for one user's agent connection. Their types are erased to void, so
// this class can only hold and release them.
class _PKAgentConnectionRegistration {
  public:
    static std::shared_ptr<_PKAgentConnectionRegistration> initWithUserIdentifier(uint32_t user) {
        auto r = std::make_shared<_PKAgentConnectionRegistration>();
        r->userIdentifier_ = user;
        return r;
    }
    uint32_t userIdentifier() const { return userIdentifier_; }
    std::shared_ptr<void> connectionInvalidationRegistration;
    std::shared_ptr<void> connectionInterruptedRegistration;
    // Releases this object's references to both handles. Calling it again has no effect, as
    // resetting an empty pointer does nothing.
    void invalidate() {
        connectionInvalidationRegistration.reset();
        connectionInterruptedRegistration.reset();
    }

  private:
    uint32_t userIdentifier_ = 0;
};

// Passes each event unchanged to the system analytics calls: dictionary payloads through one
// family of functions, relm objects through the other. It has no state of its own.
class PadlinkDaemonAnalytics final : public PKAnalytics {
  public:
    void sendEvent(const std::string& name, const FKDictionary& payload) override;
    void sendEvent(const std::string& name, const relm_object_t& payload) override;
    bool sendEventWithPayloadBuilder(const std::string& name,
                                     std::function<std::optional<FKDictionary>()> builder) override;
    bool sendEventWithRelmPayloadBuilder(const std::string& name,
                                         std::function<relm_object_t()> builder) override;
};

// Must be owned by a shared_ptr, since its set-up and client tracking call shared_from_this. The
// private constructor ensures this by leaving sharedInstance as the way to get one.
class PadlinkDaemon final : public PKDaemon,
                            public FKRelmListenerDelegate,
                            public std::enable_shared_from_this<PadlinkDaemon> {
  public:
    // The one daemon of the process (made by the first call).
    static const std::shared_ptr<PadlinkDaemon>& sharedInstance();
    // Inside the activity "Daemon Start": sharedInstance, then _start.
    static void run();
    ~PadlinkDaemon() override;

    void _start();
    void _stop() {}

    std::shared_ptr<void> serviceFor(const std::string& protocol,
                                     const std::shared_ptr<_PKIPCRemoteProcess>& client) override;
    bool listener(const std::shared_ptr<FKRelmListener>& listener,
                  const std::shared_ptr<FKRelmConnection>& connection) override;

    // Returns the stored client for the connection's process, adding it if new, and so may also
    // take the transaction.
    std::shared_ptr<_PKIPCRemoteProcess> clientForConnection(
        const std::shared_ptr<FKRelmConnection>& connection);
    void refreshClientTransaction();
    void clientConnectionsDidChange(const std::shared_ptr<_PKIPCRemoteProcess>& client,
                                    const _PKIPCRemoteProcess::Connections& connections);
    void activeControllerDevicesDidChange(size_t count);

    void registerAgentConnection(const std::shared_ptr<_PKAgentConnectionRegistration>& r);
    void unregisterAgentConnection(const std::shared_ptr<_PKAgentConnectionRegistration>& r);

    // Observation for tests.
    size_t clientCount() const;
    uint64_t activeDevicesCount() const;
    bool holdsClientTransaction() const;
    const std::shared_ptr<PadlinkDaemonAnalytics>& analytics() const { return analytics_; }
    const std::shared_ptr<FKUserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<PKSSettingsStore>& settingsStore() const { return settingsStore_; }

  private:
    PadlinkDaemon() = default;
    void _init();

    std::shared_ptr<FKRelmListener> appServiceListener_;
    std::shared_ptr<FKRelmListener> driverServiceListener_;
    std::shared_ptr<FKRelmListener> hapticServiceListener_;
    std::shared_ptr<FKRelmListener> agentServiceListener_;
    // Guards agentRegistrations_ alone and is independent of clientsLock_.
    std::mutex agentLock_;
    std::map<uint32_t, std::shared_ptr<_PKAgentConnectionRegistration>> agentRegistrations_;
    // Guards clients_, activeDevicesCount_ and clientTransaction_, which must change together. It
    // is recursive because methods that hold it call refreshClientTransaction, which locks it
    // again.
    mutable std::recursive_mutex clientsLock_;
    // Set exactly when the last refresh saw at least one client and at least one active device;
    // otherwise empty.
    os_transaction_t clientTransaction_;
    // Each client is paired with the token of its connections observer, which is needed to remove
    // that observer when the client goes.
    std::vector<std::pair<std::shared_ptr<_PKIPCRemoteProcess>, int>> clients_;
    std::shared_ptr<PadlinkDaemonAnalytics> analytics_;
    std::shared_ptr<FKUserDefaults> defaults_;
    std::shared_ptr<PKSSettingsStore> settingsStore_;
    uint64_t activeDevicesCount_ = 0;
    // Token of the active-devices observer, handed back in the destructor to end the observation.
    int devicesObservation_ = 0;
};
