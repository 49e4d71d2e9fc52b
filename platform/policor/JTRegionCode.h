// The device's region code, from the device configuration "/var/db/policor/device.plist" below
// the device root ("RegionCode", a string such as "CH"). Read on every call.
#pragma once

#include <string>

inline constexpr const char* kJTDeviceConfigurationPath = "/var/db/policor/device.plist";

// The region code, "" when the device has none.
std::string JTGetDeviceRegionCode();
