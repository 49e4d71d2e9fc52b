// Questions about this device, answered from the device root's "/etc/provisa/device.conf"
// ("key = value" lines; booleans 1/0, yes/no, true/false). Missing answers are false.
//   can_manage_multi_user, supports_multiple_users, audio_accessory, velmora
#pragma once

class PVDeviceInfo {
  public:
    static bool deviceCanManageMultiUser();
    static bool deviceSupportsMultipleUsers();
    static bool isDeviceAudioAccessory();
    static bool isDeviceVelmora();
};
