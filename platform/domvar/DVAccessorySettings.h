// Per-accessory playback settings of the home: the two key paths that matter for playback, a
// settings element of either (a setting whose value is a boolean counts as a boolean setting),
// and an accessory's settings object, whose delegate hears of changes.
//
// Accessory settings live beside the home store, in "<store dir>/accessory-settings.json":
//   { "<accessory UUID>": { "<key path>": <boolean, number or string>, ... }, ... }
// (at most 1 MiB, 1024 accessories, 256 settings each). A missing or malformed file reads as no
// settings.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domvar/DVSettings.h"
#include "fundra/FKUUID.h"

// The explicit-content key path (the set-up framework exports it as
// allowExplicitContentSettingsKeyPath) and the listening-history key path.
inline constexpr const char* kDVAccessorySettingsAllowExplicitContentKeyPath =
    "root.mediaServices.allowExplicitContent";
inline constexpr const char* kKXSettingKeypathUpdateListeningHistory =
    "root.mediaServices.updateListeningHistory";

// The boolean of a settings element that is a boolean setting, else nothing.
inline std::optional<bool> DVBooleanSettingValue(const DVSetting& setting) {
    return setting.value().asBool();
}

using DVSettingList = std::vector<std::shared_ptr<DVSetting>>;

class DVAccessorySettings;

class DVAccessorySettingsDelegate {
  public:
    virtual ~DVAccessorySettingsDelegate() = default;
    // settingsDidUpdate:
    virtual void accessorySettingsDidUpdate(const std::shared_ptr<DVAccessorySettings>& settings) {
        (void)settings;
    }
    // settings:didUpdateForIdentifier:keyPath: (the identifier is the accessory's)
    virtual void accessorySettingsDidUpdateForIdentifier(
        const std::shared_ptr<DVAccessorySettings>& settings, const FKUUID& identifier,
        const std::string& keyPath) {
        (void)settings, (void)identifier, (void)keyPath;
    }
};

class DVAccessorySettings : public std::enable_shared_from_this<DVAccessorySettings> {
  public:
    // The live settings of an accessory (read from the settings file at each call).
    explicit DVAccessorySettings(FKUUID accessory) : accessory_(accessory) {}
    // Fixed values (a snapshot).
    DVAccessorySettings(bool allowExplicitContent, bool updateListeningHistory)
        : fixed_(std::pair{allowExplicitContent, updateListeningHistory}) {}

    // The settings object of an accessory: one per accessory in the process.
    static std::shared_ptr<DVAccessorySettings> forAccessory(const FKUUID& accessory);

    bool isAllowExplicitContentEnabled() const;
    bool isUpdateListeningHistoryEnabled() const;
    const std::optional<FKUUID>& accessoryIdentifier() const { return accessory_; }

    void setDelegate(std::weak_ptr<DVAccessorySettingsDelegate> delegate);
    std::shared_ptr<DVAccessorySettingsDelegate> delegate() const;
    std::string description() const;

  private:
    std::optional<FKUUID> accessory_;
    std::optional<std::pair<bool, bool>> fixed_;
    mutable std::mutex mu_;
    std::weak_ptr<DVAccessorySettingsDelegate> delegate_;
};

namespace domvar {
// The settings of an accessory in the settings file, in key-path order (nothing when the file
// has no entry for it or cannot be read).
std::optional<DVSettingList> readAccessorySettings(const FKUUID& accessory);
std::string accessorySettingsPath();
}  // namespace domvar
