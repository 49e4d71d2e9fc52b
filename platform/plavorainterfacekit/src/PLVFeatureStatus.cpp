#include "plavorainterfacekit/PLVFeatureStatus.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "fundra/DeviceRoot.h"

namespace {

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The boolean under `key` in the features file; off when the file, the key or a known value is
// missing. Lines longer than 4 KiB and files beyond 64 KiB are not read.
bool featureFlag(const std::string& key) {
    std::ifstream in(FKDevicePath("/etc/plavora/features.conf"));
    std::string line;
    bool value = false;
    size_t total = 0;
    while (in && std::getline(in, line)) {
        total += line.size() + 1;
        if (total > 64 * 1024) break;
        if (line.size() > 4096) continue;
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || trimmed(t.substr(0, eq)) != key) continue;
        std::string v = trimmed(t.substr(eq + 1));
        std::transform(v.begin(), v.end(), v.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (v == "1" || v == "yes" || v == "true" || v == "on") value = true;
        if (v == "0" || v == "no" || v == "false" || v == "off") value = false;
    }
    return value;
}

}  // namespace

bool PLVFeatureStatus::isHomeMediaSettingsEnabled() {
    return featureFlag("home_media_settings");
}

bool PLVFeatureStatus::isMultiPlayerSupported() {
    return featureFlag("multi_player");
}
