// Which playback settings apply: explicit content and listening-history updates, per home user,
// per accessory and per service. With home media settings on the answers come live from the
// set-up framework's home-settings client; with them off the daemon caches them in its suite
// (current accessory, voice endpoints, service and home user) and answers from the cache.
//
// Every read-change-write of one cached key is done under the manager's settings lock, so that
// concurrent updates of the same key do not lose one another.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKUUID.h"
#include "plavorainterfacekit/PLVServiceSetting.h"
#include "provisa/MediaServiceConfiguration.h"
#include "settings/PLVHomeManaging.h"

class PLVSettingsManager;

class PLVMediaServiceChangedDelegate {
  public:
    virtual ~PLVMediaServiceChangedDelegate() = default;
    // settingsManager:userDidRemoveService:
    virtual void settingsManagerUserDidRemoveService(
        PLVSettingsManager& manager, const std::shared_ptr<const MediaService>& service) = 0;
};

// The key of the voice endpoints' settings map in the suite.
extern const char* const kPLVVeskEndpointSettingsKey;  // "VeskEndpointSettings"

class PLVSettingsManager : public MediaServiceUpdatedDelegate,
                           public MediaServiceConnectionDelegate,
                           public PLVHomeManagerDelegate,
                           public std::enable_shared_from_this<PLVSettingsManager> {
  public:
    using HomeManagerFactory = std::function<std::shared_ptr<PLVHomeManaging>()>;

    // The process's manager, made on first use with the factory set last (none: no home
    // manager, as when home media settings are on).
    static std::shared_ptr<PLVSettingsManager> sharedManager();
    static void setSharedHomeManagerFactory(HomeManagerFactory factory);
    // A manager of its own (tests); runs the start-up of the regime the feature flag picks. The
    // accessory seeding runs on the high-priority global queue unless `seedInline`.
    static std::shared_ptr<PLVSettingsManager> create(HomeManagerFactory homeManagerFactory,
                                                      bool seedInline = false);

    void setServiceChangedDelegate(std::weak_ptr<PLVMediaServiceChangedDelegate> delegate);
    const std::shared_ptr<PLVHomeManaging>& homeManager() const { return homeManager_; }

    // Cache readers (both regimes).
    static bool listeningHistorySettingForService(const std::string& serviceID,
                                                  const std::string& homeUserID);
    static bool listeningHistorySettingForAccessory();
    static bool explicitContentSettingForAccessoryID(const std::optional<FKUUID>& accessoryID);
    static std::vector<std::string> domvarSettingsKeyPath();

    // Home media settings on.
    bool explicitContentSettingForUser(const std::optional<FKUUID>& homeUserID) const;
    bool updateListeningHistorySettingForUser(const std::optional<FKUUID>& homeUserID,
                                              const std::optional<FKUUID>& accessoryID) const;

    // MediaServiceUpdatedDelegate
    void serviceSettingDidUpdate(const std::shared_ptr<const MediaService>& service,
                                 const std::optional<FKUUID>& homeUserID) override;
    void userDidRemoveService(const std::shared_ptr<const MediaService>& service,
                              const std::optional<FKUUID>& homeUserID) override;
    // MediaServiceConnectionDelegate
    void connectionInterrupted() override;
    void connectionInvalidated() override;
    // PLVHomeManagerDelegate
    void homeManagerDidUpdateHomeAccessorySetting(
        PLVHomeManaging& homeManager,
        const std::shared_ptr<DVAccessorySettings>& settings) override;
    void homeManagerDidLoadHomes(PLVHomeManaging& homeManager) override;
    void homeManagerDidAddVeskEndpoint(PLVHomeManaging& homeManager,
                                       const std::optional<FKUUID>& accessoryID,
                                       const std::optional<DVSettingList>& settings) override;
    void homeManagerDidRemoveVeskEndpoint(PLVHomeManaging& homeManager,
                                          const std::optional<FKUUID>& accessoryID) override;
    void homeManagerDidUpdateSettings(PLVHomeManaging& homeManager,
                                      const std::optional<DVSettingList>& settings,
                                      const std::optional<FKUUID>& accessoryID) override;

    PLVSettingsManager() = default;

  private:
    void start(HomeManagerFactory factory, bool seedInline);
    void initializeCaldraPlaybackConstraints();
    void cleanupLegacySettings();
    void becomeClientDelegate();
    static PLVServiceSetting::Map endpointSettingsMap();
    static void settingsInfoFromDVSettings(PLVServiceSetting& setting,
                                           const DVSettingList& homeSettings);
    static void updateCachedData(const PLVServiceSetting::Map& map);
    static void storeMap(const PLVServiceSetting::Map& map, const std::string& key);
    void updateBoolean(const char* key, bool value, const char* initialLine,
                       const char* changedLine, const char* unchangedLine);

    std::weak_ptr<PLVMediaServiceChangedDelegate> serviceChangedDelegate_;
    std::shared_ptr<PLVHomeManaging> homeManager_;
    std::shared_ptr<MediaServiceConfiguration> serviceConfig_;
    mutable std::mutex delegateMutex_;
    std::mutex settingsLock_;
};
