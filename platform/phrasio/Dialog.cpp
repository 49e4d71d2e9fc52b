/*
 * Visitor dispatch and comparison by value for dialogs; two dialogs with equal texts but different
 * ids or conditions are unequal.
 */
#include "phrasio/Dialog.h"

#include "phrasio/ConstNodeVisitor.h"

namespace vesk::phrasio {

void Dialog::Accept(ConstNodeVisitor& visitor, const File& file) const {
    visitor.VisitDialog(file, *this);
}

bool Dialog::Equals(const Node& other) const {
    // The kind must be checked first, as the static_cast below relies on it.
    if (other.GetKind() != NodeKind::Dialog || !SameCondition(other)) return false;
    const auto& dialog = static_cast<const Dialog&>(other);
    return id_ == dialog.id_ && full_ == dialog.full_ && supporting_ == dialog.supporting_ &&
           variables_ == dialog.variables_ && visualRefs_ == dialog.visualRefs_;
}

}  // namespace vesk::phrasio
