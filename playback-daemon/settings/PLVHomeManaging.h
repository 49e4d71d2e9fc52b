// What the settings manager asks of the daemon's home manager, and the news it hears from it.
// The home manager itself (homes, the current accessory, voice-endpoint subscriptions) stands
// behind this interface; the settings manager is given a factory that makes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "domvar/DVAccessorySettings.h"
#include "fundra/FKUUID.h"

class PLVHomeManaging;

class PLVHomeManagerDelegate {
  public:
    virtual ~PLVHomeManagerDelegate() = default;
    // homeManager:didUpdateHomeAccessorySetting:
    virtual void homeManagerDidUpdateHomeAccessorySetting(
        PLVHomeManaging& homeManager, const std::shared_ptr<DVAccessorySettings>& settings) = 0;
    // homeManagerDidLoadHomes:
    virtual void homeManagerDidLoadHomes(PLVHomeManaging& homeManager) = 0;
    // homeManager:didAddVeskEndpoint:withSettings:
    virtual void homeManagerDidAddVeskEndpoint(PLVHomeManaging& homeManager,
                                               const std::optional<FKUUID>& accessoryID,
                                               const std::optional<DVSettingList>& settings) = 0;
    // homeManager:didRemoveVeskEndpoint:
    virtual void homeManagerDidRemoveVeskEndpoint(PLVHomeManaging& homeManager,
                                                  const std::optional<FKUUID>& accessoryID) = 0;
    // homeManager:didUpdateSettings:veskEndpoint:
    virtual void homeManagerDidUpdateSettings(PLVHomeManaging& homeManager,
                                              const std::optional<DVSettingList>& settings,
                                              const std::optional<FKUUID>& accessoryID) = 0;
};

class PLVHomeManaging {
  public:
    virtual ~PLVHomeManaging() = default;
    virtual void setDelegate(std::weak_ptr<PLVHomeManagerDelegate> delegate) = 0;
    // The current accessory's settings (getCurrentAccessory, then its settings): nothing when
    // there is no current accessory. May wait for the homes to load.
    virtual std::shared_ptr<DVAccessorySettings> currentAccessorySettings() = 0;
    // fetchEndpointSettings:completion: (nothing on failure)
    virtual void fetchEndpointSettings(
        const std::optional<FKUUID>& accessoryID,
        std::function<void(std::optional<DVSettingList>)> completion) = 0;
    // The accessory IDs of the home hub's active voice endpoints.
    virtual std::vector<FKUUID> activeEndpointAccessoryIDs() = 0;
};
