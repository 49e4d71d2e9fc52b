/*
 * Accepts the shares one after another on the server, reporting each result before the next, then
 * the combined outcome. A failure already in the context skips the server, but each share still
 * gets its callback with that error.
 */
#include "cirrak/operations/CRAcceptSharesOperation.h"

#include "../src/Runtime.h"

void CRAcceptSharesOperation::describe(cirrak::CallDescription& call) const {
    for (auto& m : metadatas_)
        if (m) call.zones.push_back(m->zoneID);
}

void CRAcceptSharesOperation::perform(cirrak::OperationContext& context) {
    FKErrorPtr error = context.failure();
    cirrak::ItemErrors items;
    for (const auto& metadata : metadatas_) {
        CRSharePtr share;
        FKErrorPtr e = error;
        if (!e && !metadata) e = CRMakeError(CRErrorInvalidArguments, "No share metadata");
        if (!e) e = context.server->acceptShare(context.caller, *metadata, &share);
        // Collects only errors of single shares; the context's failure goes to the completion
        // block as it is.
        if (e && !error && metadata) items.push_back({metadata->zoneID, e});
        if (perShare_) perShare_(metadata, e ? nullptr : share, e);
    }
    if (!error) error = cirrak::partialFailure(items);
    if (completion_) completion_(error);
}
