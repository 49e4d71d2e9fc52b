/*
 * Answers yes-or-no questions about the device, each by looking up its own boolean key in one
 * configuration file; nothing is cached here, so every call asks FKConfigurationBool again.
 */
#include "provisa/PVDeviceInfo.h"

#include "fundra/FKConfigurationFile.h"

namespace {
constexpr const char* kDeviceConfiguration = "/etc/provisa/device.conf";
}

bool PVDeviceInfo::deviceCanManageMultiUser() {
    return FKConfigurationBool(kDeviceConfiguration, "can_manage_multi_user");
}
bool PVDeviceInfo::deviceSupportsMultipleUsers() {
    return FKConfigurationBool(kDeviceConfiguration, "supports_multiple_users");
}
bool PVDeviceInfo::isDeviceAudioAccessory() {
    return FKConfigurationBool(kDeviceConfiguration, "audio_accessory");
}
bool PVDeviceInfo::isDeviceVelmora() {
    return FKConfigurationBool(kDeviceConfiguration, "velmora");
}
