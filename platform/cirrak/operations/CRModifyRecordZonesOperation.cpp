/*
 * Makes and deletes record zones in one server call. perform takes out the zones named by injected
 * faults, sends the rest to modifyZones, adds the injected errors to the server's item errors and
 * folds them into one partial failure for the completion block.
 */
#include "cirrak/operations/CRModifyRecordZonesOperation.h"

#include "../src/Runtime.h"

void CRModifyRecordZonesOperation::describe(cirrak::CallDescription& call) const {
    for (auto& z : save_)
        if (z) call.zones.push_back(z->zoneID());
    for (auto& z : delete_) call.zones.push_back(z);
}

void CRModifyRecordZonesOperation::perform(cirrak::OperationContext& context) {
    std::vector<CRRecordZonePtr> saved;
    std::vector<CRRecordZoneID> deleted;
    FKErrorPtr error = context.failure();
    if (!error) {
        std::vector<CRRecordZoneID> toSave, savedIDs;
        cirrak::ItemErrors items, injected;
        context.applyFaultItems(injected);
        auto isInjected = [&](const CRRecordZoneID& z) {
            return cirrak::itemError(injected, z) != nullptr;
        };
        std::vector<CRRecordZoneID> toDelete;
        for (auto& z : save_)
            if (z && !isInjected(z->zoneID())) toSave.push_back(z->zoneID());
        for (auto& z : delete_)
            if (!isInjected(z)) toDelete.push_back(z);
        error = context.server->modifyZones(context.caller, context.scope, toSave, toDelete,
                                            &savedIDs, &deleted, &items);
        // What comes back are new zone objects built from the accepted IDs, not the objects passed
        // in.
        for (auto& z : savedIDs) saved.push_back(CRRecordZone::initWithZoneID(z));
        items.insert(items.end(), injected.begin(), injected.end());
        // An error of the whole call goes before the item errors.
        if (!error) error = cirrak::partialFailure(items);
    }
    if (completion_) completion_(saved, deleted, error);
}
