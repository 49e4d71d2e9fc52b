// The home manager: this process's view of the home store. It loads the store on its delegate
// queue, reports the homes and then its status, watches the store and turns every change into
// the callbacks of its delegates and of the homes, users, accessories and settings objects
// whose delegates were set. Objects keep their identity across changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domvar/DVAccessory.h"
#include "domvar/DVHome.h"
#include "domvar/DVHomeManagerConfiguration.h"
#include "domvar/DVUserCloudShareManager.h"
#include "fundra/FKUUID.h"

// Status bits of the home manager. Home data is usable when none of 0x31 is set.
enum : uint64_t {
    DVHomeManagerStatusLoading = 0x01,
    DVHomeManagerStatusCloudSyncing = 0x02,
    DVHomeManagerStatusDataMigrating = 0x10,
    DVHomeManagerStatusAccountUnavailable = 0x20,
};

// "Loading | DataMigrating" for the set bits, "Ready" for none.
std::string DVHomeManagerStatusToString(uint64_t status);

class DVHomeManager;

class DVHomeManagerDelegate {
  public:
    virtual ~DVHomeManagerDelegate() = default;
    // homeManagerDidUpdateHomes:
    virtual void homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) {
        (void)manager;
    }
    // homeManager:didAddHome:, homeManager:didRemoveHome:
    virtual void homeManagerDidAddHome(const std::shared_ptr<DVHomeManager>& manager,
                                       const std::shared_ptr<DVHome>& home) {
        (void)manager, (void)home;
    }
    virtual void homeManagerDidRemoveHome(const std::shared_ptr<DVHomeManager>& manager,
                                          const std::shared_ptr<DVHome>& home) {
        (void)manager, (void)home;
    }
};

class DVHomeManagerDelegatePrivate : public virtual DVHomeManagerDelegate {
  public:
    // homeManager:didUpdateStatus:
    virtual void homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>& manager,
                                            uint64_t status) {
        (void)manager, (void)status;
    }
    // homeManager:didRemoveHomePermanently:
    virtual void homeManagerDidRemoveHomePermanently(const std::shared_ptr<DVHomeManager>& manager,
                                                     const std::shared_ptr<DVHome>& home) {
        (void)manager, (void)home;
    }
    // A voice endpoint (named by its accessory) became active or inactive on the home hub.
    virtual void homeManagerDidActivateEndpoint(const std::shared_ptr<DVHomeManager>& manager,
                                                const FKUUID& accessoryIdentifier) {
        (void)manager, (void)accessoryIdentifier;
    }
    virtual void homeManagerDidDeactivateEndpoint(const std::shared_ptr<DVHomeManager>& manager,
                                                  const FKUUID& accessoryIdentifier) {
        (void)manager, (void)accessoryIdentifier;
    }
};

namespace domvar {
class Graph;
}

class DVHomeManager : public std::enable_shared_from_this<DVHomeManager> {
  public:
    static std::shared_ptr<DVHomeManager> initWithHomeMangerConfiguration(
        std::shared_ptr<DVHomeManagerConfiguration> configuration);
    // A manager with these option bits, the default cache policy and a queue of its own.
    static std::shared_ptr<DVHomeManager> initWithOptions(uint64_t options);
    ~DVHomeManager();

    // Loading starts when the first delegate is set.
    void setDelegate(std::weak_ptr<DVHomeManagerDelegate> delegate);
    std::shared_ptr<DVHomeManagerDelegate> delegate() const;

    const std::shared_ptr<DVHomeManagerConfiguration>& configuration() const {
        return configuration_;
    }
    uint64_t status() const;
    // Whether the status has none of the bits 0x31.
    static bool isHomeManagerReady(uint64_t status) { return (status & 0x31) == 0; }
    std::vector<std::shared_ptr<DVHome>> homes() const;
    std::shared_ptr<DVAccessory> currentAccessory() const;
    bool isHomeRemovedPermanently(const FKUUID& homeIdentifier) const;
    // Accessory identifiers of the voice endpoints active now.
    std::vector<FKUUID> activeEndpointIdentifiers() const;
    const std::shared_ptr<DVUserCloudShareManager>& userCloudShareManager() const {
        return shareManager_;
    }

    // Internal: the object graph behind this manager.
    const std::shared_ptr<domvar::Graph>& graph() const { return graph_; }

  private:
    explicit DVHomeManager(std::shared_ptr<DVHomeManagerConfiguration> configuration);
    std::shared_ptr<DVHomeManagerConfiguration> configuration_;
    std::shared_ptr<domvar::Graph> graph_;
    std::shared_ptr<DVUserCloudShareManager> shareManager_;
    mutable std::mutex mu_;
    std::weak_ptr<DVHomeManagerDelegate> delegate_;
    bool started_ = false;
};
