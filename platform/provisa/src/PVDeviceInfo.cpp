#include "provisa/PVDeviceInfo.h"

#include <fstream>
#include <string>

#include "fundra/DeviceRoot.h"

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool answer(const char* key) {
    std::ifstream in(FKDevicePath("/etc/provisa/device.conf"));
    std::string line;
    while (std::getline(in, line)) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
        std::string v = trim(line.substr(eq + 1));
        return v == "1" || v == "yes" || v == "true" || v == "on";
    }
    return false;
}

}  // namespace

bool PVDeviceInfo::deviceCanManageMultiUser() {
    return answer("can_manage_multi_user");
}
bool PVDeviceInfo::deviceSupportsMultipleUsers() {
    return answer("supports_multiple_users");
}
bool PVDeviceInfo::isDeviceAudioAccessory() {
    return answer("audio_accessory");
}
bool PVDeviceInfo::isDeviceVelmora() {
    return answer("velmora");
}
