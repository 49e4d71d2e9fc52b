// The announcement framework's shared home manager, handed to services that follow the home.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKObject.h"

class HRHomeManager final : public FKObject {
  public:
    static std::shared_ptr<HRHomeManager> shared();
    std::string className() const override { return "HRHomeManager"; }
    std::string description() const override { return "<HRHomeManager: shared>"; }
};
