/*
 * Walks the zones in the order given, asks the server for each zone's changes since its own token,
 * and reports records, deletions and the zone's end before the next zone. An error in one zone
 * does not stop the others. With a failure in the context no zone is fetched and only the
 * completion block runs.
 */
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"

#include "../src/Runtime.h"

void CRFetchRecordZoneChangesOperation::describe(cirrak::CallDescription& call) const {
    call.zones = zones_;
    bool tokens = false;
    // One token is enough: with three zones and a token for just one, the call is flagged "token".
    for (auto& [z, c] : configurations_) tokens |= c && c->previousServerChangeToken();
    call.flags = tokens ? "token" : "noToken";
}

void CRFetchRecordZoneChangesOperation::perform(cirrak::OperationContext& context) {
    FKErrorPtr error = context.failure();
    cirrak::ItemErrors injected;
    context.applyFaultItems(injected);
    if (!error) {
        for (const auto& zone : zones_) {
            std::vector<CRRecordPtr> changed;
            std::vector<std::pair<CRRecordID, std::string>> deleted;
            CRServerChangeTokenPtr token;
            CRServerChangeTokenPtr previous;
            auto it = configurations_.find(zone);
            if (it != configurations_.end() && it->second)
                previous = it->second->previousServerChangeToken();
            FKErrorPtr zoneError = cirrak::itemError(injected, zone);
            if (!zoneError)
                zoneError = context.server->zoneChanges(context.caller, context.scope, zone,
                                                        previous, &changed, &deleted, &token);
            if (!zoneError) {
                for (auto& r : changed) {
                    // An item error replaces this record with null and the error, yet the zone
                    // still ends with its new token.
                    FKErrorPtr recordError = cirrak::itemError(injected, r->recordID());
                    if (changed_) changed_(r->recordID(), recordError ? nullptr : r, recordError);
                }
                if (deleted_)
                    for (auto& [id, type] : deleted) deleted_(id, type);
            }
            if (zoneDone_) zoneDone_(zone, zoneError ? nullptr : token, FKData{}, false, zoneError);
        }
    }
    // Errors of single zones went to the zone block; only the context's failure arrives here.
    if (completion_) completion_(error);
}
