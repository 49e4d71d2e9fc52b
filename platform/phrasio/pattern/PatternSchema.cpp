/*
 * Finds a schema's group by a linear, case-sensitive scan that expects non-null entries.
 */
#include "phrasio/pattern/PatternSchema.h"

namespace vesk::phrasio {

std::shared_ptr<PatternSchemaGroup> PatternSchema::FindGroup(const std::string& name) const {
    for (const auto& group : groups_) {
        if (group->GetName() == name) return group;
    }
    return nullptr;
}

}  // namespace vesk::phrasio
