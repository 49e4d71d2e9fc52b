/*
 * Filters a library's items in two stages: the system filter, unless it is ignored, and then the
 * added predicates. Results are not kept, so each call to items or _hasItems fetches the library's
 * items again.
 */
#include "sonvaro/SNMediaQuery.h"

std::shared_ptr<const SNMediaPropertyPredicate> SNMediaPropertyPredicate::predicateWithValue(
    FKValue value, std::string property) {
    auto p = std::make_shared<SNMediaPropertyPredicate>();
    p->value_ = std::move(value);
    p->property_ = std::move(property);
    return p;
}

bool SNMediaPropertyPredicate::evaluateWithItem(const FKDictionary& item) const {
    auto it = item.find(property_);
    // An item without the property does not match, even when the wanted value is false.
    if (it == item.end()) return false;
    // A flag matches the numbers 0 and 1 as well, as a stored boolean property would.
    if (auto want = value_.asBool(); want && it->second.isNumber())
        return it->second.boolValue() == *want;
    return it->second == value_;
}

std::shared_ptr<SNMediaQuery> SNMediaQuery::songsQuery() {
    auto q = std::make_shared<SNMediaQuery>();
    q->library_ = SNMediaLibrary::deviceMediaLibraryWithUserIdentity(nullptr);
    return q;
}

void SNMediaQuery::addFilterPredicate(std::shared_ptr<const SNMediaPropertyPredicate> predicate) {
    // A null predicate is dropped here, so items can call each stored one without a check.
    if (predicate) predicates_.push_back(std::move(predicate));
}

std::vector<FKDictionary> SNMediaQuery::items() const {
    std::vector<FKDictionary> out;
    if (!library_) return out;
    for (auto& item : library_->allItems()) {
        if (!ignoreSystemFilterPredicates_) {
            auto f = item.find("systemFiltered");
            if (f != item.end() && f->second.asBool() == std::optional<bool>(true)) continue;
        }
        bool match = true;
        // All predicates must hold. With none added match stays true, and after the first failure
        // the rest are not evaluated.
        for (const auto& p : predicates_) match = match && p->evaluateWithItem(item);
        // allItems returned a list of its own, so its items can be moved out.
        if (match) out.push_back(std::move(item));
    }
    return out;
}

bool SNMediaQuery::_hasItems() const {
    return !items().empty();
}
