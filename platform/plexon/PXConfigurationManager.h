// The framework's configuration store: the archived configurations of the device in
// "/Library/Preferences/com.korvane.plexon.plist" (below the device root), with their index
// (per configuration its signature, the SHA-256 of its stored archive, and its user UUID), the
// app-group map and the store's generation. Secrets live in the keychain, never in the file.
//
// Every operation runs on the store's own serial queue and calls its completion once on the
// queue it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "plexon/PXConfiguration.h"
#include "system/Dispatch.h"

// Errors of the store (domain "PXConfigurationErrorDomain").
extern const char* const PXConfigurationErrorDomain;
enum : int64_t {
    PXConfigurationErrorInvalid = 1,
    PXConfigurationErrorNotFound = 4,
    PXConfigurationErrorStale = 8,
    PXConfigurationErrorUnchanged = 9,
    PXConfigurationErrorIO = 10,
};

// Keys of the index handed to load completions.
extern const char* const PXConfigurationIndexPropertiesKey;  // "ConfigurationProperties"
extern const char* const PXConfigurationIndexSignatureKey;   // "Signature"
extern const char* const PXConfigurationIndexUserUUIDKey;    // "UserUUID"

using PXConfigurations = std::vector<PXConfigurationPtr>;

class PXConfigurationManager {
  public:
    // The store shared by every user of the device.
    static std::shared_ptr<PXConfigurationManager> sharedManagerForAllUsers();

    // Announces the store's current generation: posts "com.korvane.pxconfigurationchanged" with
    // the generation as its state.
    void postGeneration();
    uint64_t generation() const;

    void loadConfigurationsWithCompletionQueue(
        dispatch_queue_t queue, std::function<void(PXConfigurations, FKErrorPtr)> handler);
    // Configurations by identifier (all when identifiers is null) that match the filter
    // ({"application-id": bundle identifier} is understood); with the index.
    void loadConfigurations(
        const std::vector<FKUUID>* identifiers, const FKDictionary& filter, dispatch_queue_t queue,
        std::function<void(PXConfigurations, FKErrorPtr, FKValue index)> handler);
    void loadConfigurationWithID(const FKUUID& identifier, dispatch_queue_t queue,
                                 std::function<void(PXConfigurationPtr, FKErrorPtr)> handler);
    // Saves the configuration; currentSignature must be the stored signature of the same
    // configuration (nothing for a new one), otherwise the save fails as stale. Saving the
    // stored archive again fails with PXConfigurationErrorUnchanged.
    void saveConfigurationToDisk(const PXConfigurationPtr& configuration,
                                 const std::optional<FKData>& currentSignature,
                                 const std::optional<FKUUID>& userUUID, bool isUpgrade,
                                 dispatch_queue_t queue, std::function<void(FKErrorPtr)> handler);
    void removeConfigurationFromDisk(const PXConfigurationPtr& configuration,
                                     dispatch_queue_t queue,
                                     std::function<void(FKErrorPtr)> handler);
    // The store file was removed: forget its secrets and announce a new generation.
    void handleFileRemovedWithCompletionQueue(dispatch_queue_t queue,
                                              std::function<void()> completionHandler);
    // Removes every configuration owned by one of the apps.
    void handleApplicationsRemoved(const std::vector<std::string>& appIDs, dispatch_queue_t queue,
                                   std::function<void(FKErrorPtr)> completionHandler);

    // The app-group map: registering groups, and the map with whether it changed since last
    // asked.
    void addGroups(const std::vector<std::string>& groups, const std::string& app);
    FKValue copyAppGroupMapDidChange(bool* changed);

    // The index of the configurations that match the filter, and the store's generation.
    void loadIndexWithFilter(const FKDictionary& filter, dispatch_queue_t queue,
                             std::function<void(FKValue index, uint64_t generation)> handler);
    // Hands the configurations to the system configuration store again (configIDs: any value,
    // passed on); the completion gets the result (the boolean true once announced).
    void syncConfigurationsWithSC(const FKValue& configIDs, dispatch_queue_t queue,
                                  std::function<void(FKValue result)> handler);
    // Shows the local-network alert for the app: answered from "LocalNetworkAlert" (a boolean,
    // false when absent) of the prompt fixture, and written to the prompt journal.
    void showLocalNetworkAlertForApp(const std::string& app, dispatch_queue_t queue,
                                     std::function<void(bool granted)> handler);
    // The name of the configuration that holds the apps' network-privacy preferences.
    static const char* networkPrivacyConfigurationName();

    static std::optional<FKUUID> getCurrentUserUUIDForConfigurationID(const FKUUID& identifier,
                                                                      const FKValue& index);

    PXConfigurationManager();
    struct Store;

  private:
    void finishChange();
    dispatch_queue_t queue_;
    std::shared_ptr<Store> store_;
};
