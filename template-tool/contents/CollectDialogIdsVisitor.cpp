/*
 * Stores the local id of each dialog met in a walk; other nodes are ignored.
 */
#include "CollectDialogIdsVisitor.h"

using namespace vesk::phrasio;

void CollectDialogIdsVisitor::VisitDialog(const File&, const Dialog& dialog) {
    ids_.insert(file_.GetOrCreateId(dialog, IdScope::Local, IgnoreDefinedId::No));
}

void CollectDialogIdsVisitor::VisitNode(const File&, const Node&) {}
