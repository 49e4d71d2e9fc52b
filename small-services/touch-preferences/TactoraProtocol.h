// The operations of the touch-preference service "com.korvane.Tactora".
#pragma once

#include <functional>

#include "relm/FKRelmInterface.h"

inline constexpr const char* kTactoraServiceName = "com.korvane.Tactora";

class TactoraProtocol : public FKRelmExported {
  public:
    // Whether touch input of the assistant remote is disabled.
    virtual void veskRemoteTouchDisabledWithReply(std::function<void(bool)> reply) = 0;
    // Whether continuous recording is enabled.
    virtual void continuousRecordingEnabledWithReply(std::function<void(bool)> reply) = 0;

    static const FKRelmProtocol<TactoraProtocol>& protocol() {
        static const auto p = FKRelmProtocol<TactoraProtocol>("TactoraProtocol")
                                  .operation<&TactoraProtocol::veskRemoteTouchDisabledWithReply>(
                                      "veskRemoteTouchDisabledWithReply:")
                                  .operation<&TactoraProtocol::continuousRecordingEnabledWithReply>(
                                      "continuousRecordingEnabledWithReply:");
        return p;
    }
};
