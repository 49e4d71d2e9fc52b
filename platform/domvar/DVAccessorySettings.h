// Per-accessory playback settings of the home: the two key paths that matter for playback, a
// settings element of either (a setting whose value is a boolean counts as a boolean setting),
// and the current accessory's settings object as a snapshot of both flags.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domvar/DVSettings.h"

inline constexpr const char* allowExplicitContentSettingsKeyPath =
    "root.music.allowExplicitContent";
inline constexpr const char* kKXSettingKeypathUpdateListeningHistory =
    "root.music.updateListeningHistory";

// The boolean of a settings element that is a boolean setting, else nothing.
inline std::optional<bool> DVBooleanSettingValue(const DVSetting& setting) {
    return setting.value().asBool();
}

class DVAccessorySettings {
  public:
    DVAccessorySettings(bool allowExplicitContent, bool updateListeningHistory)
        : allowExplicitContent_(allowExplicitContent),
          updateListeningHistory_(updateListeningHistory) {}
    bool isAllowExplicitContentEnabled() const { return allowExplicitContent_; }
    bool isUpdateListeningHistoryEnabled() const { return updateListeningHistory_; }
    std::string description() const {
        return std::string("<DVAccessorySettings: allowExplicitContent: ") +
               (allowExplicitContent_ ? "YES" : "NO") +
               ", updateListeningHistory: " + (updateListeningHistory_ ? "YES" : "NO") + ">";
    }

  private:
    bool allowExplicitContent_;
    bool updateListeningHistory_;
};

using DVSettingList = std::vector<std::shared_ptr<DVSetting>>;
