/*
 * Test helpers that load the device configuration on every call, so they follow the current device
 * root and reach the same spool as a connection made under it.
 */
#include "korvanepushservice/KPNTesting.h"

#include <filesystem>

#include "cirrak/config/CRDeviceConfiguration.h"

namespace KPNTesting {

KPNSpool spool() {
    return KPNSpool::forCloudFile(CRDeviceConfiguration::load().cloudFile);
}

bool deliver(const std::string& device, const std::string& topic, const FKDictionary& userInfo) {
    return spool().deliver(device, KPNSpoolMessage{topic, userInfo});
}

std::optional<KPNRegistration> registration(const std::string& device) {
    return spool().registration(device);
}

size_t spooledMessageCount(const std::string& device) {
    std::error_code ec;
    size_t n = 0;
    // Counts without taking anything. A spool directory that does not exist sets ec and gives 0.
    for (auto& e : std::filesystem::directory_iterator(spool().spoolDirectory(device), ec)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) ++n;
    }
    return n;
}

}  // namespace KPNTesting
