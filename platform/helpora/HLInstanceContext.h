// The assistant's instance context: which voice endpoint a request came from.
#pragma once

#include <memory>
#include <optional>

#include "fundra/FKUUID.h"

class HLInstanceContext {
  public:
    static std::shared_ptr<HLInstanceContext> defaultContext();
    static std::shared_ptr<HLInstanceContext> initWithEndpointUUID(const FKUUID& endpoint);

    explicit HLInstanceContext(std::optional<FKUUID> endpoint) : endpoint_(endpoint) {}
    // None for the default context.
    const std::optional<FKUUID>& endpointUUID() const { return endpoint_; }

  private:
    std::optional<FKUUID> endpoint_;
};

using HLInstanceContextPtr = std::shared_ptr<HLInstanceContext>;
