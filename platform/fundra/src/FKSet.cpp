/*
 * Builds a set on a vector that keeps first-seen order and drops later equal values, searching
 * linearly with FKValue equality. Since neither side holds duplicates, equal counts plus
 * containment in one direction are enough to prove two sets equal.
 */
#include "fundra/FKSet.h"

#include <algorithm>

FKSet::FKSet(const FKArray& values) {
    for (const auto& v : values) {
        if (!containsObject(v)) members_.push_back(v);
    }
}

bool FKSet::containsObject(const FKValue& value) const {
    return std::find(members_.begin(), members_.end(), value) != members_.end();
}

std::string FKSet::description() const {
    std::string text = "{(";
    for (size_t i = 0; i < members_.size(); ++i) {
        text += (i ? ", " : "") + members_[i].description();
    }
    return text + ")}";
}

bool FKSet::isEqual(const FKObject& other) const {
    auto* set = dynamic_cast<const FKSet*>(&other);
    if (!set || set->count() != count()) return false;
    return std::all_of(members_.begin(), members_.end(),
                       [&](const FKValue& v) { return set->containsObject(v); });
}
