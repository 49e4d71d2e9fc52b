/*
 * Hands a group to a visitor and compares two groups in depth, with the cheap tests before the
 * recursion into their nodes.
 */
#include "phrasio/Group.h"

#include "phrasio/ConstNodeVisitor.h"

namespace vesk::phrasio {

void Group::Accept(ConstNodeVisitor& visitor, const File& file) const {
    visitor.VisitGroup(file, *this);
}

bool Group::Equals(const Node& other) const {
    if (other.GetKind() != NodeKind::Group || !SameCondition(other)) return false;
    const auto& group = static_cast<const Group&>(other);
    if (mode_ != group.mode_ || id_ != group.id_ || nodes_.size() != group.nodes_.size())
        return false;
    // The sizes are equal here, so one index fits both; the same nodes in another order are
    // unequal.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i]->Equals(*group.nodes_[i])) return false;
    }
    return true;
}

}  // namespace vesk::phrasio
