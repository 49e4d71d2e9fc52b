// The tone player: plays the announcement tone on an audio session of the assistant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

class HRTonePlayerService {
  public:
    // Null when no client can be made.
    static std::shared_ptr<HRTonePlayerService> init();

    // The handler is called once, when the tone has played or failed.
    void playTone(int64_t tone, uint32_t audioSessionID, const std::optional<FKUUID>& endpointUUID,
                  std::function<void(FKErrorPtr)> completionHandler);
};
