// The home hub's voice endpoints: which accessories are active voice endpoints, as the home
// store keeps them, and a delegate told when one is added or removed (on the manager's own
// queue).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "domvar/DVHomeManager.h"
#include "fundra/FKUUID.h"

class PVDomvarhubEndpoint {
  public:
    explicit PVDomvarhubEndpoint(FKUUID accessoryId) : accessoryId_(accessoryId) {}
    const FKUUID& accessoryId() const { return accessoryId_; }
    std::string description() const {
        return "<PVDomvarhubEndpoint " + accessoryId_.UUIDString() + ">";
    }

  private:
    FKUUID accessoryId_;
};

class PVDomvarhubManager;

class PVDomvarhubManagerDelegate {
  public:
    virtual ~PVDomvarhubManagerDelegate() = default;
    // domvarhubManager:didAddEndpoint:, domvarhubManager:didRemoveEndpoint:
    virtual void domvarhubManagerDidAddEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
        (void)manager, (void)endpoint;
    }
    virtual void domvarhubManagerDidRemoveEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
        (void)manager, (void)endpoint;
    }
};

class PVDomvarhubManager : public DVHomeManagerDelegatePrivate,
                           public std::enable_shared_from_this<PVDomvarhubManager> {
  public:
    static std::shared_ptr<PVDomvarhubManager> shared();
    // A manager of its own (tests; the process uses shared()).
    static std::shared_ptr<PVDomvarhubManager> create();

    // registerForDomvarhubMangerDelegate: (held weakly; one delegate)
    void registerForDomvarhubMangerDelegate(std::weak_ptr<PVDomvarhubManagerDelegate> delegate);
    // The accessories of the home that are active voice endpoints now.
    std::vector<std::shared_ptr<DVAccessory>> activeEndpointAccessories(
        const std::shared_ptr<DVHome>& home) const;

    // DVHomeManagerDelegatePrivate
    void homeManagerDidActivateEndpoint(const std::shared_ptr<DVHomeManager>& manager,
                                        const FKUUID& accessoryIdentifier) override;
    void homeManagerDidDeactivateEndpoint(const std::shared_ptr<DVHomeManager>& manager,
                                          const FKUUID& accessoryIdentifier) override;

  private:
    PVDomvarhubManager() = default;
    std::shared_ptr<PVDomvarhubManagerDelegate> delegate() const;
    std::shared_ptr<DVHomeManager> homeManager_;
    mutable std::mutex mu_;
    std::weak_ptr<PVDomvarhubManagerDelegate> delegate_;
};
