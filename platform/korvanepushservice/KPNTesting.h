// Testing face of the push service: leave a message for a device, read a device's registration
// and count what waits in its spool. Tests only.
#pragma once

#include <optional>
#include <string>

#include "korvanepushservice/KPNSpool.h"

namespace KPNTesting {

// The spool of the cloud file the current device root names.
KPNSpool spool();
bool deliver(const std::string& device, const std::string& topic, const FKDictionary& userInfo);
std::optional<KPNRegistration> registration(const std::string& device);
size_t spooledMessageCount(const std::string& device);

}  // namespace KPNTesting
