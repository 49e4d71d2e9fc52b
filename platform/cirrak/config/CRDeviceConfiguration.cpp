/*
 * Turns the settings text into a configuration without ever reporting an error: load reads at most
 * 64 KiB and hands it to parse, which takes the known keys line by line, then checks the device
 * name and settles the cloud file's path. A missing file gives empty text and so the defaults.
 */
#include "cirrak/config/CRDeviceConfiguration.h"

#include <fstream>
#include <sstream>

#include "fundra/DeviceRoot.h"

namespace {

// Strips carriage returns too, so a file with CRLF line ends parses the same.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool CRIsValidPathComponent(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string CRDeviceConfiguration::path() {
    return FKDevicePath("/etc/cirrak.conf");
}

CRDeviceConfiguration CRDeviceConfiguration::parse(const std::string& text) {
    CRDeviceConfiguration c;
    c.device = "device";
    c.pushEnvironment = "production";
    std::istringstream in(text.substr(0, 64 * 1024));
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        // Only the first "=" splits the line, so "account = a=b" gives the value "a=b".
        std::string value = trim(line.substr(eq + 1));
        // Skipping keeps the default or an earlier line's value; otherwise the last line of a
        // repeated key wins.
        if (value.size() > 4096) continue;
        if (key == "cloud_file") {
            c.cloudFile = value;
        } else if (key == "account") {
            c.account = value;
        } else if (key == "device") {
            c.device = value;
        } else if (key == "push_environment") {
            if (value == "production" || value == "sandbox") c.pushEnvironment = value;
        }
    }
    c.deviceNameValid = CRIsValidPathComponent(c.device);
    if (!c.deviceNameValid) c.device.clear();
    if (c.cloudFile.empty()) {
        c.cloudFile = FKDevicePath("/var/db/cirrak/cloud.db");
    } else if (c.cloudFile[0] != '/') {
        // "db/cloud.db" is looked up as "/db/cloud.db" below the device root, while an absolute
        // path is used as it stands.
        c.cloudFile = FKDevicePath("/" + c.cloudFile);
    }
    return c;
}

CRDeviceConfiguration CRDeviceConfiguration::load() {
    std::ifstream in(path(), std::ios::binary);
    std::string text;
    if (in) {
        text.resize(64 * 1024);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Cuts the buffer to the bytes read, or its zero fill would reach parse as text.
        text.resize(static_cast<size_t>(in.gcount()));
    }
    return parse(text);
}
