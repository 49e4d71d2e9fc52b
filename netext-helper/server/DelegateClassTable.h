// The handler classes by class id ("delegate-class-id" of a first message).
#pragma once

#include <array>
#include <cstdint>

#include "PlexauxDelegate.h"

inline constexpr uint32_t kPlexauxDelegateClassCount = 14;

// Fourteen slots indexed by class id minus one. A slot is empty while its handler class is not
// part of the daemon; ids 3 and 7 are always refused.
//   1 PlexauxCacheManager        2 PlexauxSettingsManager      3 refused
//   4 PlexauxSocketFactory       5 PlexauxInterfaceManager     6 PlexauxConfigurationManager
//   7 refused                    8 PlexauxSourceAppInfo        9 PlexauxHotspotConfigurationManager
//  10 PlexauxWiFiInfoManager    11 PlexauxTest                12 PlexauxTrackerManager
//  13 PlexauxAppTrackerManager  14 PlexauxRelayManager
using DelegateClassTableSlots = std::array<const PlexauxDelegateClass*, kPlexauxDelegateClassCount>;

DelegateClassTableSlots& DelegateClassTable();
