#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "phrasio/ObjectProperty.h"

namespace vesk::phrasio {

class Context;

// Parameters by name, one definition each.
using ParameterMap = std::map<std::string, ObjectProperty>;

// The parameters gathered for a CAT or pattern, possibly from several files: every definition
// of a name is kept (with where it was read) so that definitions that disagree can be reported.
class ParameterCollection {
  public:
    // Adds one definition; a definition equal in name, type and location to one already held
    // is not added again.
    void AddParameter(const ObjectProperty& property);
    void AddParameters(const std::vector<ObjectProperty>& properties);
    // Removes every definition of the name.
    void RemoveParameter(const std::string& name);

    bool Contains(const std::string& name) const { return definitions_.count(name) != 0; }
    bool IsEmpty() const { return definitions_.empty(); }
    size_t Size() const { return definitions_.size(); }
    // Every definition, by name, in the order added.
    const std::map<std::string, std::vector<ObjectProperty>>& GetAllDefinitions() const {
        return definitions_;
    }

    // One definition per name: the first one added, with its description, semantic concept and
    // deprecation filled from later definitions of the same type that have them.
    ParameterMap GetUniqueParameters(Context& context) const;
    // The names whose definitions name more than one type (after the context resolved type
    // names), with all their definitions, by name.
    std::map<std::string, std::vector<ObjectProperty>> GetConflictingParameters(
        Context& context) const;

  private:
    std::map<std::string, std::vector<ObjectProperty>> definitions_;
};

// Names of the parameters the engine fills itself on every request; a template may use them
// without the caller giving them.
const std::set<std::string>& AllComputedParameterNames();

}  // namespace vesk::phrasio
