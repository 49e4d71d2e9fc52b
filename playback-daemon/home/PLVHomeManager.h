// plavorad's view of the home: loads the homes, finds the accessory the daemon runs on and its
// home, and, for the home hub's voice endpoints, subscribes to and fetches the two accessory
// settings that matter for playback. What it learns goes to its delegate, the settings manager.
// It exists only while home media settings are off.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "domvar/DVAccessorySettingsDataSource.h"
#include "domvar/DVHomeManager.h"
#include "provisa/PVDomvarhubManager.h"
#include "settings/PLVHomeManaging.h"
#include "system/Dispatch.h"

// Connects the home framework, the voice-endpoint hub and the settings layer: one object
// implements the home-managing interface and is also the delegate type for the home manager, its
// homes, accessory settings, the settings data source and the hub manager. Their callbacks arrive
// here as overrides, and private helpers turn them into endpoint updates and delegate
// notifications. Loading state, waiting callbacks and pending accessory identifiers are kept as
// members between those calls. It derives from enable_shared_from_this, so instances have to be
// owned by a shared_ptr before a reference to self can be handed out.
class PLVHomeManager : public PLVHomeManaging,
                       public DVHomeManagerDelegatePrivate,
                       public DVHomeDelegate,
                       public DVAccessorySettingsDelegate,
                       public DVAccessorySettingsDataSourceDelegate,
                       public PVDomvarhubManagerDelegate,
                       public std::enable_shared_from_this<PLVHomeManager> {
  public:
    static std::shared_ptr<PLVHomeManager> sharedManager();
    // A manager of its own (tests), following the given hub manager's voice endpoints.
    static std::shared_ptr<PLVHomeManager> create(std::shared_ptr<PVDomvarhubManager> hub);
    ~PLVHomeManager() override;

    // PLVHomeManaging
    void setDelegate(std::weak_ptr<PLVHomeManagerDelegate> delegate) override;
    std::shared_ptr<DVAccessorySettings> currentAccessorySettings() override;
    void fetchEndpointSettings(
        const std::optional<FKUUID>& accessoryID,
        std::function<void(std::optional<DVSettingList>)> completion) override;
    std::vector<FKUUID> activeEndpointAccessoryIDs() override;

    void waitForHomesToLoad();
    void loadHomes(std::function<void(std::vector<std::shared_ptr<DVHome>>)> callback);
    std::shared_ptr<DVAccessory> getCurrentAccessory();
    std::shared_ptr<DVHome> getCurrentHome();

    // Returns a reference to the member itself, so it must not outlive this object; copy the
    // shared_ptr to keep the home manager longer. The same holds for dataSource().
    const std::shared_ptr<DVHomeManager>& homeManager() const { return homeManager_; }
    const std::shared_ptr<DVAccessorySettingsDataSource>& dataSource() const { return dataSource_; }
    // Returns the set by value, so a caller can walk its copy while the live set goes on changing.
    std::set<FKUUID> pendingAccessoryIDs() const;

    // DVHomeManagerDelegate(Private)
    void homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) override;
    void homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>& manager,
                                    uint64_t status) override;
    // DVHomeDelegate
    void homeDidAddAccessory(const std::shared_ptr<DVHome>& home,
                             const std::shared_ptr<DVAccessory>& accessory) override;
    // DVAccessorySettingsDelegate
    void accessorySettingsDidUpdate(const std::shared_ptr<DVAccessorySettings>& settings) override;
    void accessorySettingsDidUpdateForIdentifier(
        const std::shared_ptr<DVAccessorySettings>& settings, const FKUUID& identifier,
        const std::string& keyPath) override;
    // DVAccessorySettingsDataSourceDelegate
    void accessorySettingsDataSourceDidReceiveSettingsUpdates(
        const std::shared_ptr<DVAccessorySettingsDataSource>& dataSource,
        const std::optional<FKUUID>& accessoryIdentifier,
        const std::optional<DVSettingList>& settings) override;
    // PVDomvarhubManagerDelegate
    void domvarhubManagerDidAddEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) override;
    void domvarhubManagerDidRemoveEndpoint(
        const std::shared_ptr<PVDomvarhubManager>& manager,
        const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) override;

    // Public although create() and sharedManager() are the ways in; an object built directly has
    // been given no hub, because only the private start() takes one.
    PLVHomeManager() = default;

  private:
    void start(std::shared_ptr<PVDomvarhubManager> hub);
    void updateVeskEndpointSettings();
    void updateVeskEndpointSettings(const FKUUID& accessory, const std::shared_ptr<DVHome>& home);
    void informSettingDelegateAboutChange(const std::shared_ptr<DVAccessorySettings>& settings);
    void notifyManagerLoadedHomes(const std::shared_ptr<DVHomeManager>& manager);
    std::shared_ptr<PLVHomeManagerDelegate> delegate() const;

    // Atomic, so it can be read on one thread while another sets it without taking either mutex.
    std::atomic<bool> homesLoaded_{false};
    // Mutable so that the const delegate() accessor can lock it.
    mutable std::mutex delegateMutex_;
    // Weak, so this object does not keep its delegate alive; a user has to lock it and cope with
    // null once the delegate is gone.
    std::weak_ptr<PLVHomeManagerDelegate> delegate_;
    // Has the same callback type as loadHomes().
    std::vector<std::function<void(std::vector<std::shared_ptr<DVHome>>)>> homesLoadedHandlers_;
    std::shared_ptr<DVHomeManager> homeManager_;
    dispatch_queue_t serialQueue_;
    std::shared_ptr<PVDomvarhubManager> domvarhubManager_;
    std::shared_ptr<DVAccessorySettingsDataSource> dataSource_;
    // Mutable because pendingAccessoryIDs() is const.
    mutable std::mutex pendingMutex_;
    std::set<FKUUID> pendingAccessoryIDs_;
};
