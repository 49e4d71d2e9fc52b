/*
 * Pairs a usage list with the device idioms it applies to; there are no setters, so both are given
 * at construction.
 */
#pragma once

#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaUsage.h"

namespace vesk::phrasio {

// A usage that replaces a component's usage on some device idioms.
class PatternSchemaOverride {
  public:
    PatternSchemaOverride() = default;
    // An empty idiom list is accepted and kept as it is.
    PatternSchemaOverride(PatternSchemaUsageList usage, std::vector<std::string> idioms)
        : usage_(std::move(usage)), idioms_(std::move(idioms)) {}

    const PatternSchemaUsageList& GetUsage() const { return usage_; }
    const std::vector<std::string>& GetIdioms() const { return idioms_; }

  private:
    PatternSchemaUsageList usage_;
    std::vector<std::string> idioms_;
};

using PatternSchemaOverrideList = std::vector<PatternSchemaOverride>;

}  // namespace vesk::phrasio
