#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/ObjectProperty.h"
#include "phrasio/pattern/PatternSchemaGroup.h"

namespace vesk::phrasio {

// Name-ordered definitions of parameters or settings.
using PatternSchemaPropertyMap = std::map<std::string, ObjectProperty>;

// A pattern schema: the groups a pattern of this type is made of, the parameters every pattern
// of it must declare or gets computed, and the settings it understands.
class PatternSchema {
  public:
    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetDescription() const { return description_; }
    void SetDescription(std::string text) { description_ = std::move(text); }
    // The file the schema was read from.
    const std::string& GetPath() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }

    const std::vector<std::shared_ptr<PatternSchemaGroup>>& GetGroups() const { return groups_; }
    void AddGroup(std::shared_ptr<PatternSchemaGroup> group) {
        groups_.push_back(std::move(group));
    }
    // The first group of that name; none when there is no such group.
    std::shared_ptr<PatternSchemaGroup> FindGroup(const std::string& name) const;

    const PatternSchemaPropertyMap& GetRequiredParameters() const { return required_; }
    PatternSchemaPropertyMap& MutableRequiredParameters() { return required_; }
    const PatternSchemaPropertyMap& GetComputedParameters() const { return computed_; }
    PatternSchemaPropertyMap& MutableComputedParameters() { return computed_; }
    const PatternSchemaPropertyMap& GetSettings() const { return settings_; }
    PatternSchemaPropertyMap& MutableSettings() { return settings_; }

  private:
    std::string name_;
    std::string description_;
    std::string path_;
    std::vector<std::shared_ptr<PatternSchemaGroup>> groups_;
    PatternSchemaPropertyMap required_;
    PatternSchemaPropertyMap computed_;
    PatternSchemaPropertyMap settings_;
};

}  // namespace vesk::phrasio
