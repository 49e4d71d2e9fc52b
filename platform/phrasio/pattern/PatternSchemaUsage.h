#pragma once

#include <string>
#include <vector>

namespace vesk::phrasio {

// How a group, a component or an override may be used by a pattern.
enum class PatternUsage : int {
    Unknown = 0,
    Required = 1,
    DefaultOn = 2,
    DefaultOff = 3,
    NotAllowed = 4,
};

// The schema word of a usage ("Required", "DefaultOn", "DefaultOff", "NotAllowed"); Unknown when
// the word is none of them.
PatternUsage PatternUsageFromString(const std::string& word);

// One entry of a usage list: a usage value and the condition under which it applies (empty for
// an unconditional entry).
class PatternSchemaUsage {
  public:
    PatternSchemaUsage() = default;
    PatternSchemaUsage(PatternUsage usage, std::string condition)
        : usage_(usage), condition_(std::move(condition)) {}

    PatternUsage GetUsage() const { return usage_; }
    const std::string& GetCondition() const { return condition_; }

  private:
    PatternUsage usage_ = PatternUsage::Unknown;
    std::string condition_;
};

using PatternSchemaUsageList = std::vector<PatternSchemaUsage>;

// True when at least one entry is Required or Default On.
bool IsUsageOnByDefault(const PatternSchemaUsageList& usages);

}  // namespace vesk::phrasio
