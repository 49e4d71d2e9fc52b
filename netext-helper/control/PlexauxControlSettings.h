// The control preferences "/Library/Preferences/com.korvane.plexon.control.plist": three of its
// switches published as notification states, and the merge of the managed copy into it.
#pragma once

#include "fundra/FKValue.h"

inline constexpr const char* kControlSettingsPath =
    "/Library/Preferences/com.korvane.plexon.control.plist";
inline constexpr const char* kManagedControlSettingsPath =
    "/Library/Managed Preferences/mobile/com.korvane.plexon.control.plist";
inline constexpr const char* kControlSettingsClient = "Plexaux control settings";
inline constexpr const char* kCriticalDomainsKey = "CriticalDomains";

// The stored array followed by every element of incoming it lacks, in incoming's order; or
// incoming when current is not a non-empty array.
FKValue mergeSettingArray(const FKValue& current, const FKValue& incoming);

// Waits until the notification queue has set every state queued so far (tests).
void PlexauxControlSettingsDrainForTesting();
