#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "Internal.h"
#include "fundra/DeviceRoot.h"

namespace relm {

bool isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 80 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string serviceSocketPath(const std::string& name) {
    return FKDevicePath("/var/run/relm/" + name);
}

std::string launcherSocketPath() {
    return FKDevicePath("/var/run/spawnerd.sock");
}

int takeInheritedListener(const std::string& name) {
    static std::mutex mu;
    static std::map<std::string, int> handed;
    static bool parsed = false;
    std::lock_guard<std::mutex> lock(mu);
    if (!parsed) {
        parsed = true;
        const char* env = std::getenv(kListenFdsEnv);
        std::string s = env ? env : "";
        size_t pos = 0;
        while (pos < s.size()) {
            size_t comma = s.find(',', pos);
            std::string item =
                s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            pos = comma == std::string::npos ? s.size() : comma + 1;
            size_t eq = item.rfind('=');
            if (eq == std::string::npos) continue;
            char* end = nullptr;
            long fd = std::strtol(item.c_str() + eq + 1, &end, 10);
            if (!end || *end || fd < 0 || fd > 1 << 20) continue;
            handed[item.substr(0, eq)] = int(fd);
        }
    }
    auto it = handed.find(name);
    if (it == handed.end()) return -1;
    int fd = it->second;
    handed.erase(it);
    return fd;
}

}  // namespace relm
