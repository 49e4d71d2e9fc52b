// Limits and names of the share retries and the push connection that the set-up framework's
// constants table does not hold yet. They move there when it does.
#pragma once

#include <cstdint>

namespace pvdata {

// Share retries after the home owner's device did not answer in time.
inline constexpr uint64_t PVCRShareTimeoutErrorMaxRetryCount = 3;
inline constexpr double PVCRShareTimeoutRetryIntervalInSecs = 15 * 60;

// The set-up framework's own push topic and the push connection's named delegate port.
inline constexpr const char* kKPNTopic = "com.korvane.provisa";
inline constexpr const char* kKPNDelegatePort = "com.korvane.provisad.push";

// The home framework's time-out code in DVErrorDomain.
inline constexpr int64_t DVErrorTimedOut = 8;

}  // namespace pvdata
