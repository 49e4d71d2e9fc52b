// The one operation of the tracking-enforcement service "com.korvane.Privora.Privgate".
#pragma once

#include <cstdint>
#include <functional>

#include "relm/FKRelmInterface.h"

inline constexpr const char* kPrivgateServiceName = "com.korvane.Privora.Privgate";

class PRPrivgateProtocol : public FKRelmExported {
  public:
    // (enforced, reason code, true when the answer did not come from the keychain cache)
    virtual void appTrackingEnforcement(std::function<void(bool, int64_t, bool)> reply) = 0;

    static const FKRelmProtocol<PRPrivgateProtocol>& protocol() {
        static const auto p =
            FKRelmProtocol<PRPrivgateProtocol>("PRPrivgateProtocol")
                .operation<&PRPrivgateProtocol::appTrackingEnforcement>("appTrackingEnforcement:");
        return p;
    }
};
