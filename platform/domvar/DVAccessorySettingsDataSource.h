// Subscriptions to and fetches of accessory settings (the settings file of
// DVAccessorySettings.h), made from a home manager. Completions and delegate calls run on the
// data source's own serial queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domvar/DVAccessorySettings.h"
#include "fundra/FKError.h"
#include "system/Dispatch.h"

class DVHomeManager;
class DVAccessorySettingsDataSource;

class DVAccessorySettingsDataSourceDelegate {
  public:
    virtual ~DVAccessorySettingsDataSourceDelegate() = default;
    // accessorySettingsDataSource:didReceiveSettingsUpdatesForAccessoryWithIdentifier:settings:
    virtual void accessorySettingsDataSourceDidReceiveSettingsUpdates(
        const std::shared_ptr<DVAccessorySettingsDataSource>& dataSource,
        const std::optional<FKUUID>& accessoryIdentifier,
        const std::optional<DVSettingList>& settings) = 0;
};

class DVAccessorySettingsDataSource
    : public std::enable_shared_from_this<DVAccessorySettingsDataSource> {
  public:
    static std::shared_ptr<DVAccessorySettingsDataSource> create();

    void setDelegate(std::weak_ptr<DVAccessorySettingsDataSourceDelegate> delegate);
    std::shared_ptr<DVAccessorySettingsDataSourceDelegate> delegate() const;

    // subscribeToAccessorySettingsWithHomeIdentifier:accessoryIdentifier:keyPaths:options:
    // completionHandler:
    void subscribeToAccessorySettingsWithHomeIdentifier(const FKUUID& home, const FKUUID& accessory,
                                                        const std::vector<std::string>& keyPaths,
                                                        uint64_t options,
                                                        std::function<void(FKErrorPtr)> completion);
    // fetchAccessorySettingsWithHomeIdentifier:accessoryIdentifier:keyPaths:completionHandler:
    // (the settings of those key paths; an accessory without settings gives an empty list)
    void fetchAccessorySettingsWithHomeIdentifier(
        const FKUUID& home, const FKUUID& accessory, const std::vector<std::string>& keyPaths,
        std::function<void(FKErrorPtr, std::optional<DVSettingList>)> completion);

    const dispatch_queue_t& queue() const { return queue_; }

  private:
    DVAccessorySettingsDataSource();
    dispatch_queue_t queue_;
    mutable std::mutex mu_;
    std::weak_ptr<DVAccessorySettingsDataSourceDelegate> delegate_;
};

// createAccessorySettingsDataSource of a home manager.
std::shared_ptr<DVAccessorySettingsDataSource> DVHomeManagerCreateAccessorySettingsDataSource(
    const std::shared_ptr<DVHomeManager>& manager);
