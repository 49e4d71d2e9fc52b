#pragma once

#include <memory>

#include "phrasio/Condition.h"
#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

class ConstNodeVisitor;
class File;

enum class NodeKind {
    Dialog,  // class Dialog
    Group,   // class Group (and GroupPhrases)
};

// A node of a dialog CAT's tree: a dialog or a group of nodes. A node may carry a condition;
// execution passes over a node whose condition is false.
class Node : public LineNumberBase {
  public:
    explicit Node(NodeKind kind) : kind_(kind) {}
    ~Node() override = default;

    NodeKind GetKind() const { return kind_; }
    const ConditionPtr& GetCondition() const { return condition_; }
    void SetCondition(ConditionPtr condition) { condition_ = std::move(condition); }

    // The visitor entry: calls the visitor's operation for this kind of node.
    virtual void Accept(ConstNodeVisitor& visitor, const File& file) const = 0;
    // Equality of content, locations left out.
    virtual bool Equals(const Node& other) const = 0;

  protected:
    bool SameCondition(const Node& other) const {
        if (!condition_ || !other.condition_) return !condition_ && !other.condition_;
        return *condition_ == *other.condition_;
    }

  private:
    NodeKind kind_;
    ConditionPtr condition_;
};

using NodePtr = std::shared_ptr<const Node>;

}  // namespace vesk::phrasio
