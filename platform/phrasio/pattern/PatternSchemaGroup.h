/*
 * Gathers the settings of one group along with its dialog and visual components. The reader fills
 * a group completely before adding it to the schema, where PatternSchema::FindGroup finds it by
 * name. Components are held by shared pointer in the order they were added.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaComponent.h"
#include "phrasio/pattern/PatternSchemaUsage.h"
#include "phrasio/pattern/VisualComponentsCombination.h"

namespace vesk::phrasio {

// A group of a pattern schema: one part of the response with its dialog and visual components.
class PatternSchemaGroup {
  public:
    using ComponentList = std::vector<std::shared_ptr<PatternSchemaComponent>>;

    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const PatternSchemaUsageList& GetUsage() const { return usage_; }
    void SetUsage(PatternSchemaUsageList usage) { usage_ = std::move(usage); }
    const std::vector<std::string>& GetAlternatives() const { return alternatives_; }
    void SetAlternatives(std::vector<std::string> names) { alternatives_ = std::move(names); }
    const ComponentList& GetDialogComponents() const { return dialogComponents_; }
    // Stores the pointer as given, null included, so callers add only components that were really
    // read; the reader skips the null results.
    void AddDialogComponent(std::shared_ptr<PatternSchemaComponent> c) {
        dialogComponents_.push_back(std::move(c));
    }
    const ComponentList& GetVisualComponents() const { return visualComponents_; }
    void AddVisualComponent(std::shared_ptr<PatternSchemaComponent> c) {
        visualComponents_.push_back(std::move(c));
    }
    // None when the schema says nothing about how the visual components combine.
    const std::shared_ptr<VisualComponentsCombination>& GetVisualCombination() const {
        return visualCombination_;
    }
    void SetVisualCombination(std::shared_ptr<VisualComponentsCombination> combination) {
        visualCombination_ = std::move(combination);
    }

  private:
    std::string name_;
    PatternSchemaUsageList usage_;
    // Plain names as written in the schema, not pointers, so a name here need not match an
    // existing group.
    std::vector<std::string> alternatives_;
    ComponentList dialogComponents_;
    ComponentList visualComponents_;
    // Null and an empty tree differ: null means the schema has no usable "combination".
    std::shared_ptr<VisualComponentsCombination> visualCombination_;
};

}  // namespace vesk::phrasio
