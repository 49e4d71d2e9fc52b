/*
 * Looks up a setting in a text file of key=value lines, reading the file afresh on each call, and
 * turns on/off words into a bool. A missing file, a missing key and an empty value look the same
 * to callers.
 */
#include "fundra/FKConfigurationFile.h"

#include <fstream>

#include "fundra/DeviceRoot.h"

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string FKConfigurationValue(std::string_view platformPath, std::string_view key) {
    std::ifstream in(FKDevicePath(platformPath));
    std::string line;
    while (std::getline(in, line)) {
        // The comment goes before the split, so "a = b # c" gives "b".
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        size_t eq = line.find('=');
        // The first matching line wins, and "k=a=b" gives "a=b".
        if (eq != std::string::npos && trim(line.substr(0, eq)) == key)
            return trim(line.substr(eq + 1));
    }
    return "";
}

bool FKConfigurationBool(std::string_view platformPath, std::string_view key, bool fallback) {
    std::string v = FKConfigurationValue(platformPath, key);
    if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return false;
    return fallback;
}
