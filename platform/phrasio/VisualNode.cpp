/*
 * Compares two trees by content, node by node and in child order, leaving out the file and line of
 * each.
 */
#include "phrasio/VisualNode.h"

namespace vesk::phrasio {

bool VisualNode::Equals(const VisualNode& other) const {
    if (name_ != other.name_ || attributes_ != other.attributes_ || hasText_ != other.hasText_ ||
        !(text_ == other.text_) || children_.size() != other.children_.size()) {
        return false;
    }
    // Past this line the conditions are both set or both null.
    if (!condition_ != !other.condition_) return false;
    if (condition_ && !(*condition_ == *other.condition_)) return false;
    for (size_t i = 0; i < children_.size(); ++i) {
        if (!children_[i]->Equals(*other.children_[i])) return false;
    }
    return true;
}

}  // namespace vesk::phrasio
