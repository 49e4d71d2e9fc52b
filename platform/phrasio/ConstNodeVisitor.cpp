/*
 * Default descent into a group: each child picks its Visit method through Accept.
 */
#include "phrasio/ConstNodeVisitor.h"

#include "phrasio/Group.h"

namespace vesk::phrasio {

void ConstNodeVisitor::VisitGroup(const File& file, const Group& group) {
    for (const auto& node : group.GetNodes()) node->Accept(*this, file);
}

}  // namespace vesk::phrasio
