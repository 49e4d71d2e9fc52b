// The announcement server that heraldad hosts. Its inter-process service is the platform's; this
// stand-in only records that it was made, in its log.
#pragma once

#include <string>

#include "fundra/FKObject.h"

class HeraldaServer final : public FKObject {
  public:
    HeraldaServer();
    std::string className() const override { return "HeraldaServer"; }
};
