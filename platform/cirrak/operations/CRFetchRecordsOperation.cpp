/*
 * Fetches the listed records in one server call, then reports on each ID and once on the whole.
 * Records with an item error are removed from the found map first, so both reports agree. With a
 * failure in the context the server is not asked and each ID gets that error.
 */
#include "cirrak/operations/CRFetchRecordsOperation.h"

#include "../src/Runtime.h"

void CRFetchRecordsOperation::describe(cirrak::CallDescription& call) const {
    call.records = ids_;
    // Names each zone once: IDs in zones A, A and B give three records but two zones.
    for (auto& id : ids_)
        if (std::find(call.zones.begin(), call.zones.end(), id.zoneID()) == call.zones.end())
            call.zones.push_back(id.zoneID());
}

void CRFetchRecordsOperation::perform(cirrak::OperationContext& context) {
    std::map<CRRecordID, CRRecordPtr> found;
    cirrak::ItemErrors items;
    FKErrorPtr error = context.failure();
    if (!error) {
        error = context.server->fetchRecords(context.caller, context.scope, ids_, &found, &items);
        context.applyFaultItems(items);
        for (auto& [id, e] : items)
            if (auto* r = std::get_if<CRRecordID>(&id)) found.erase(*r);
    }
    if (perRecord_) {
        // Walks the requested IDs rather than the map, so missing records are reported too, in
        // list order.
        for (const auto& id : ids_) {
            auto it = found.find(id);
            if (it != found.end())
                perRecord_(it->second, id, nullptr);
            else
                perRecord_(nullptr, id, error ? error : cirrak::itemError(items, id));
        }
    }
    if (!error) error = cirrak::partialFailure(items);
    if (completion_) completion_(found, error);
}
