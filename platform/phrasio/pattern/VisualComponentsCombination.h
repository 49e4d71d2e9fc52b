#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vesk::phrasio {

// How the visual components of a group combine: a tree of "and", "or" and "and/or" nodes over
// component names, or only a type that applies to all components of the group.
class VisualComponentsCombination {
  public:
    enum class CombinationType : int {
        None = 0,
        AnyOf = 1,  // any selection of the group's components
        OneOf = 2,  // exactly one of the group's components
        Tree = 3,   // the entries below say it
    };

    class Entry {
      public:
        enum class Type : int {
            None = 0,
            And = 1,
            Or = 2,
            AndOr = 3,
            Component = 4,
        };

        Type GetType() const { return type_; }
        void SetType(Type type) { type_ = type; }
        const std::string& GetComponentName() const { return componentName_; }
        void SetComponentName(std::string name) { componentName_ = std::move(name); }
        const std::vector<std::shared_ptr<Entry>>& GetChildren() const { return children_; }
        void AddChild(std::shared_ptr<Entry> child) { children_.push_back(std::move(child)); }

      private:
        Type type_ = Type::None;
        std::string componentName_;
        std::vector<std::shared_ptr<Entry>> children_;
    };

    CombinationType GetType() const { return type_; }
    void SetType(CombinationType type) { type_ = type; }
    const std::vector<std::shared_ptr<Entry>>& GetEntries() const { return entries_; }
    void AddEntry(std::shared_ptr<Entry> entry) { entries_.push_back(std::move(entry)); }

  private:
    CombinationType type_ = CombinationType::None;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace vesk::phrasio
