#pragma once

#include <string>
#include <vector>

#include "phrasio/Node.h"

namespace vesk::phrasio {

// How execution chooses among a group's nodes whose conditions hold.
enum class GroupMode {
    All,    // <all>: every node, in order
    First,  // <first>: the first node that yields anything
    One,    // <one>: one node picked at random (the alternatives); the request's seed decides
};

// A group of nodes. The root of a locale file and its fallback are groups; groups nest.
class Group : public Node {
  public:
    explicit Group(GroupMode mode = GroupMode::All) : Node(NodeKind::Group), mode_(mode) {}

    GroupMode GetMode() const { return mode_; }
    void SetMode(GroupMode mode) { mode_ = mode; }
    // The author's name for the group (attribute "id"); may be empty.
    const std::string& GetId() const { return id_; }
    void SetId(std::string id) { id_ = std::move(id); }

    const std::vector<NodePtr>& GetNodes() const { return nodes_; }
    void AddNode(NodePtr node) { nodes_.push_back(std::move(node)); }
    // Makes room for `count` nodes in all.
    void ReserveNodes(size_t count) { nodes_.reserve(count); }

    void Accept(ConstNodeVisitor& visitor, const File& file) const override;
    bool Equals(const Node& other) const override;

  private:
    GroupMode mode_;
    std::string id_;
    std::vector<NodePtr> nodes_;
};

}  // namespace vesk::phrasio
