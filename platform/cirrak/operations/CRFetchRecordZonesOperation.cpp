/*
 * Fetches the listed zones, or every zone when no list is set, and passes the zones found and the
 * overall error to the completion block in one call. Zones with an item error are taken out of the
 * result first, so no zone is both found and failed.
 */
#include "cirrak/operations/CRFetchRecordZonesOperation.h"

#include "../src/Runtime.h"

std::shared_ptr<CRFetchRecordZonesOperation>
CRFetchRecordZonesOperation::fetchAllRecordZonesOperation() {
    // The default constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<CRFetchRecordZonesOperation>(new CRFetchRecordZonesOperation());
}

void CRFetchRecordZonesOperation::describe(cirrak::CallDescription& call) const {
    if (zoneIDs_)
        call.zones = *zoneIDs_;
    else
        call.everyZone = true;
}

void CRFetchRecordZonesOperation::perform(cirrak::OperationContext& context) {
    std::map<CRRecordZoneID, CRRecordZonePtr> zones;
    cirrak::ItemErrors items;
    FKErrorPtr error = context.failure();
    if (!error) {
        error = context.server->fetchZones(context.caller, context.scope,
                                           zoneIDs_ ? &*zoneIDs_ : nullptr, &zones, &items);
        context.applyFaultItems(items);
        for (auto& [id, e] : items)
            if (auto* z = std::get_if<CRRecordZoneID>(&id)) zones.erase(*z);
        // An error of the whole call takes precedence over those of single zones.
        if (!error) error = cirrak::partialFailure(items);
    }
    if (completion_) completion_(zones, error);
}
