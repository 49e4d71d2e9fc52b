// The configuration session (class id 6): one per client connection. Apps, their extensions and
// platform programs read, save (with the user's consent where needed), remove and enable the
// stored network configurations through it. Rights are worked out once from the first message;
// every message then names a "config-operation". Everything runs on the session's serial queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlexauxDelegate.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "plexon/PXConfiguration.h"
#include "plexon/PXUserNotification.h"

inline constexpr const char* kConfigurationEntitlement = "com.korvane.private.plexon.configuration";
inline constexpr size_t kMaxConfigurationDataBytes = 0x80000;

enum : int64_t {
    kConfigOperationLoadIndex = 1,
    kConfigOperationLoadConfigurations = 2,
    kConfigOperationSave = 3,
    kConfigOperationRemove = 4,
    kConfigOperationFetchIdentities = 5,
    kConfigOperationAggregateRules = 6,
    kConfigOperationLocalAuthentication = 7,
    kConfigOperationEndpointBroker = 8,
    kConfigOperationPluginInfo = 9,
    kConfigOperationAppDomains = 11,
    kConfigOperationSync = 13,
    kConfigOperationEnable = 14,
    kConfigOperationVPNOwnership = 15,
    kConfigOperationLocalNetwork = 16,
};

class PlexauxConfigurationManager
    : public PlexauxDelegate,
      public std::enable_shared_from_this<PlexauxConfigurationManager> {
  public:
    static const PlexauxDelegateClass& delegateClass();
    // initWithFirstMessage:; null refuses the connection.
    static std::shared_ptr<PlexauxConfigurationManager> initWithFirstMessage(
        const relm_object_t& first);

    void handleMessage(const relm_object_t& message) override;
    std::optional<std::string> name() const override { return bundleID_; }
    dispatch_queue_t handlerQueue() const override { return queue_; }

    // Save approval (on the queue): loads the client's configurations, then refuses, saves or
    // prompts; exactly one reply to the request unless the save is parked for local
    // authentication.
    void requestSaveApproval(const PXConfigurationPtr& configuration,
                             const std::optional<FKData>& signature, const relm_object_t& request);
    // Imports identities and saves; the completion gets the store's code (0 on success).
    void commitSave(const PXConfigurationPtr& configuration, const std::optional<FKData>& signature,
                    std::function<void(int64_t)> completion);
    // Queues on the main queue the removal of the configuration's relay identities from the
    // relay key-proxy cache.
    static void dropRelayIdentityCache(const PXConfiguration& configuration);

    PlexauxConfigurationManager();

  private:
    // What the operations that read every configuration see: all for platform sessions, the
    // session's own otherwise.
    FKDictionary readAllFilter() const;
    void runOperation(int64_t operation, const relm_object_t& message);
    void loadIndex(const relm_object_t& message);
    void loadConfigurations(const relm_object_t& message);
    void save(const relm_object_t& message);
    // Save steps from the app stamp on: consent or the store.
    void finishSave(const PXConfigurationPtr& c, const std::optional<FKData>& signature,
                    const relm_object_t& message, bool isProvider, bool namedType);
    void remove(const relm_object_t& message);
    void fetchIdentities(const relm_object_t& message);
    void aggregateRules(const relm_object_t& message);
    void localAuthentication(const relm_object_t& message);
    void endpointBroker(const relm_object_t& message);
    void pluginInfo(const relm_object_t& message);
    void appDomains(const relm_object_t& message);
    void sync(const relm_object_t& message);
    void enable(const relm_object_t& message);
    void vpnOwnership(const relm_object_t& message);
    void localNetwork(const relm_object_t& message);
    void approve(const PXConfigurationPtr& c, const std::optional<FKData>& signature,
                 const relm_object_t& request, const std::vector<PXConfigurationPtr>& mine);

    bool entitled_ = false;
    bool superEntitled_ = false;
    bool platformEntitled_ = false;
    bool appGroupEntitled_ = false;
    bool isDevelopment_ = false;
    bool hasProviderPermission_ = false;
    uint32_t userUID_ = 0;
    std::vector<std::string> appGroups_;
    dispatch_queue_t queue_;
    std::optional<std::string> applicationID_;
    FKUUID userUUID_;
    FKDictionary filter_;
    std::string clientName_;
    std::string bundleID_;
    std::shared_ptr<PXUserNotification> addNotification_;
};

// The UUID of a message key, when it holds one.
std::optional<FKUUID> configurationMessageUUID(const relm_object_t& message, const char* key);

// A VPN part whose protocol has tunnel type 2.
inline bool isTransparentProxy(const PXConfiguration& c) {
    return c.VPN && c.VPN->hasProtocol && c.VPN->protocol.tunnelType == 2;
}

// The pending saves waiting for local authentication (one process-wide table).
struct PlexauxPendingOperation {
    int64_t operation = kConfigOperationSave;
    FKUUID configurationIdentifier;
    PXConfigurationPtr configuration;
    std::optional<FKData> signature;
    relm_object_t requestMessage;
};
// Adds (replacing and answering 10 to a parked save of the same identifier) / takes an entry.
void PlexauxPendingOperationsAdd(const FKUUID& identifier, PlexauxPendingOperation operation);
std::optional<PlexauxPendingOperation> PlexauxPendingOperationsTake(const FKUUID& identifier);
