/*
 * Asks the server once for the zones changed or deleted since the previous token and hands them
 * out one by one, then the new token, then the completion. After an error, even one on a single
 * item, only the completion block runs, with a null token.
 */
#include "cirrak/operations/CRFetchDatabaseChangesOperation.h"

#include "../src/Runtime.h"

void CRFetchDatabaseChangesOperation::describe(cirrak::CallDescription& call) const {
    call.everyZone = true;
    call.flags = previous_ ? "token" : "noToken";
}

void CRFetchDatabaseChangesOperation::perform(cirrak::OperationContext& context) {
    std::vector<CRRecordZoneID> changed, deleted;
    CRServerChangeTokenPtr token;
    FKErrorPtr error = context.failure();
    if (!error) {
        error = context.server->databaseChanges(context.caller, context.scope, previous_, &changed,
                                                &deleted, &token);
    }
    if (!error) {
        cirrak::ItemErrors items;
        context.applyFaultItems(items);
        if (!items.empty()) error = cirrak::partialFailure(items);
    }
    if (!error) {
        if (changed_)
            for (auto& z : changed) changed_(z);
        if (deleted_)
            for (auto& z : deleted) deleted_(z);
        // Comes after the zone blocks, so a caller that stores the token here has already been
        // given the zones of this fetch.
        if (tokenUpdated_) tokenUpdated_(token);
    }
    if (completion_) completion_(error ? nullptr : token, false, error);
}
