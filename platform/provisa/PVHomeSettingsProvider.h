// The set-up framework's home-settings client: whether a home user may play explicit content
// and whether the user's listening history is updated on an accessory. Answers come from the
// device root's fixture suite "com.korvane.provisa.homesettings" ("/Library/Preferences/
// com.korvane.provisa.homesettings.plist"): boolean keys "allowExplicitContent.<user UUID>",
// "updateListeningHistory.<user UUID>" and "updateListeningHistory.<user UUID>.<accessory UUID>"
// (the accessory's key wins). A missing key answers NO. UUIDs are written upper-case.
#pragma once

#include <memory>
#include <optional>

#include "fundra/FKUUID.h"

class PVHomeSettingsProvider {
  public:
    static std::shared_ptr<PVHomeSettingsProvider> settingsProvider();

    bool allowExplicitContent(const std::optional<FKUUID>& homeUserID) const;
    bool updateListeningHistoryForUser(const std::optional<FKUUID>& homeUserID,
                                       const std::optional<FKUUID>& accessoryID) const;
};

// The fixture suite's name.
extern const char* const kPVHomeSettingsFixtureDomain;
