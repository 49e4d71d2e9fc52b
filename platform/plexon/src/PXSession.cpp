/*
 * Supplies session type names, the OS version string and a check for VPN fallback.
 */
#include "plexon/PXSession.h"

#include <fstream>

#include "fundra/DeviceRoot.h"

const char* px_session_type_to_string(int type) {
    switch (type) {
        case 1:
            return "VPN";
        case 2:
            return "AppVPN";
        case 3:
            return "ContentFilter";
        case 4:
            return "DNSProxy";
        case 5:
            return "Relay";
        default:
            return "Unknown";
    }
}

std::optional<std::string> px_session_copy_os_version_string() {
    std::ifstream in(FKDevicePath("/etc/nerith-release"));
    // A file that can't be opened gives the built-in name, whereas an empty first line gives no
    // value.
    if (!in) return std::string("Nerith 1.0");
    std::string line;
    std::getline(in, line);
    if (line.empty()) return std::nullopt;
    return line;
}

bool px_session_fallback_advisory(const PXConfigurations& configurations) {
    for (const auto& c : configurations)
        if (c && c->VPN && c->VPN->enabled && c->pathController &&
            c->pathController->hasNonDefaultRules())
            return true;
    return false;
}
