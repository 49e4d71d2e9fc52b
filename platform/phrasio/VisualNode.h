#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/Condition.h"
#include "phrasio/LineNumberBase.h"
#include "phrasio/SpeakableString.h"

namespace vesk::phrasio {

class VisualNode;
using VisualNodePtr = std::shared_ptr<const VisualNode>;

// One element of a visual CAT's response tree. Execution turns the tree into the snippet JSON:
// an element with child elements becomes an object (attributes become string members, children
// members by name, children of one name repeated become an array), an element whose children are
// all <value> becomes an array, an element with text becomes a string (the texts "true" and
// "false" become booleans), an element holding only one <var> becomes that value as it stands,
// an empty element becomes an empty object. The attribute "condition" is the element's condition.
class VisualNode : public LineNumberBase {
  public:
    explicit VisualNode(std::string name) : name_(std::move(name)) {}

    const std::string& GetName() const { return name_; }
    const std::map<std::string, std::string>& GetAttributes() const { return attributes_; }
    void SetAttribute(const std::string& name, std::string value) {
        attributes_[name] = std::move(value);
    }
    const std::vector<VisualNodePtr>& GetChildren() const { return children_; }
    void AddChild(VisualNodePtr child) { children_.push_back(std::move(child)); }

    // The text of a leaf element (empty chunks for an element with children).
    const SpeakableString& GetText() const { return text_; }
    SpeakableString& MutableText() { return text_; }
    bool HasText() const { return hasText_; }
    void SetHasText(bool hasText) { hasText_ = hasText; }

    const ConditionPtr& GetCondition() const { return condition_; }
    void SetCondition(ConditionPtr condition) { condition_ = std::move(condition); }

    bool Equals(const VisualNode& other) const;

  private:
    std::string name_;
    std::map<std::string, std::string> attributes_;
    std::vector<VisualNodePtr> children_;
    SpeakableString text_;
    bool hasText_ = false;
    ConditionPtr condition_;
};

}  // namespace vesk::phrasio
