// The captive-network information keys: the keys of a Wi-Fi identity dictionary that the
// network framework hands to apps.
#pragma once

inline constexpr const char* kQNNetworkInfoKeySSIDData = "SSIDDATA";
inline constexpr const char* kQNNetworkInfoKeySSID = "SSID";
inline constexpr const char* kQNNetworkInfoKeyBSSID = "BSSID";
