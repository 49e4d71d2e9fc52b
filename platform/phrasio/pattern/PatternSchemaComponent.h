/*
 * Holds what a schema says about one dialog or visual component. The schema reader creates it,
 * insists on a non-empty name, fills the rest through the setters and hands it to a group, which
 * keeps it by shared pointer. The setters take their argument by value and move it in without
 * checking it, so any validation has to happen before the call.
 */
#pragma once

#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaOverride.h"
#include "phrasio/pattern/PatternSchemaUsage.h"

namespace vesk::phrasio {

// One dialog or visual component of a pattern-schema group, with its usages at the full and the
// supporting level of detail.
class PatternSchemaComponent {
  public:
    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // The name followed by the variant ("SimpleItem" and "Visual" give "SimpleItemVisual").
    std::string GetNameWithVariant(const std::string& variant) const { return name_ + variant; }

    // The list getters return references into this object, so a reference taken earlier shows the
    // new content after the matching setter runs.
    const PatternSchemaUsageList& GetUsage() const { return usage_; }
    void SetUsage(PatternSchemaUsageList usage) { usage_ = std::move(usage); }
    const PatternSchemaUsageList& GetFullUsage() const { return fullUsage_; }
    void SetFullUsage(PatternSchemaUsageList usage) { fullUsage_ = std::move(usage); }
    const PatternSchemaUsageList& GetSupportingUsage() const { return supportingUsage_; }
    void SetSupportingUsage(PatternSchemaUsageList usage) { supportingUsage_ = std::move(usage); }

    const std::vector<std::string>& GetFullExamples() const { return fullExamples_; }
    void SetFullExamples(std::vector<std::string> examples) { fullExamples_ = std::move(examples); }
    const std::vector<std::string>& GetSupportingExamples() const { return supportingExamples_; }
    void SetSupportingExamples(std::vector<std::string> examples) {
        supportingExamples_ = std::move(examples);
    }

    // Overrides are kept in schema order next to the usage of the same level; choosing between the
    // two for a device idiom is left to the caller.
    const PatternSchemaOverrideList& GetFullOverrides() const { return fullOverrides_; }
    void SetFullOverrides(PatternSchemaOverrideList list) { fullOverrides_ = std::move(list); }
    const PatternSchemaOverrideList& GetSupportingOverrides() const { return supportingOverrides_; }
    void SetSupportingOverrides(PatternSchemaOverrideList list) {
        supportingOverrides_ = std::move(list);
    }

    const std::vector<std::string>& GetAllowedVariants() const { return allowedVariants_; }
    void SetAllowedVariants(std::vector<std::string> variants) {
        allowedVariants_ = std::move(variants);
    }
    const std::string& GetDefaultVariant() const { return defaultVariant_; }
    void SetDefaultVariant(std::string variant) { defaultVariant_ = std::move(variant); }
    const std::string& GetDefaultComponent() const { return defaultComponent_; }
    void SetDefaultComponent(std::string component) { defaultComponent_ = std::move(component); }
    bool GetAllowMultiple() const { return allowMultiple_; }
    void SetAllowMultiple(bool allow) { allowMultiple_ = allow; }

  private:
    std::string name_;
    // This usage is set apart from any level of detail. A list is empty when the schema gives no
    // usage there, and nothing here falls back from one list to another.
    PatternSchemaUsageList usage_;
    PatternSchemaUsageList fullUsage_;
    PatternSchemaUsageList supportingUsage_;
    std::vector<std::string> fullExamples_;
    std::vector<std::string> supportingExamples_;
    PatternSchemaOverrideList fullOverrides_;
    PatternSchemaOverrideList supportingOverrides_;
    std::vector<std::string> allowedVariants_;
    // Empty when the schema names no default; it is not compared with the allowed variants.
    std::string defaultVariant_;
    std::string defaultComponent_;
    bool allowMultiple_ = false;
};

}  // namespace vesk::phrasio
