// Watches the configuration profiles installed on the device, finds the provisioning
// framework's testing profiles, keeps their count in the defaults store (which switches the
// daemon to its developer suite) and tells its delegate whether profiles were added or removed.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "fundra/FKValue.h"
#include "policor/PQProfileConnection.h"

class PVDProfilesManager;

class PVDProfilesManagerDelegate {
  public:
    virtual ~PVDProfilesManagerDelegate() = default;
    // profilesManager:didAddProfiles:, profilesManager:didUpdateProfiles:
    virtual void profilesManagerDidAddProfiles(const std::shared_ptr<PVDProfilesManager>& manager,
                                               const std::vector<FKDictionary>& profiles) = 0;
    virtual void profilesManagerDidUpdateProfiles(
        const std::shared_ptr<PVDProfilesManager>& manager,
        const std::vector<FKDictionary>& profiles) = 0;
};

class PVDProfilesManager : public PQProfileConnectionObserver,
                           public std::enable_shared_from_this<PVDProfilesManager> {
  public:
    // init: registers with the shared profile connection (the registration ends with the
    // manager).
    static std::shared_ptr<PVDProfilesManager> create();
    ~PVDProfilesManager() override;

    void setDelegate(std::weak_ptr<PVDProfilesManagerDelegate> delegate);
    std::shared_ptr<PVDProfilesManagerDelegate> delegate() const;

    void profileConnectionDidReceiveProfileListChangedNotification(
        const std::shared_ptr<PQProfileConnection>& connection,
        const FKDictionary& userInfo) override;
    void syncStatusOfInstalledProfiles();
    static std::vector<FKDictionary> fetchInstalledProvisaProfilesManagedDefaults();

  private:
    PVDProfilesManager() = default;
    mutable std::mutex mu_;
    std::weak_ptr<PVDProfilesManagerDelegate> delegate_;
};
