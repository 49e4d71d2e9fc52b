/*
 * Sends a batch of record saves and deletions to the server and reports per record, then for the
 * batch. perform first sets aside the items hit by injected faults; in an atomic batch one such
 * item keeps the whole request from the server, otherwise the rest is sent. The outcome is then
 * read from the call's error, the item errors and the per-record results together.
 */
#include "cirrak/operations/CRModifyRecordsOperation.h"

#include "../src/Runtime.h"

void CRModifyRecordsOperation::describe(cirrak::CallDescription& call) const {
    for (auto& r : save_)
        if (r) call.records.push_back(r->recordID());
    for (auto& id : delete_) call.records.push_back(id);
    // Two records of one zone name it once, so the zone list holds distinct zones in order of
    // first use.
    for (auto& id : call.records)
        if (std::find(call.zones.begin(), call.zones.end(), id.zoneID()) == call.zones.end())
            call.zones.push_back(id.zoneID());
    call.policy = policy_;
    call.flags = std::string(atomic_ ? "atomic" : "nonatomic") +
                 (markNeedsNewToken_ ? ",markAsParticipantNeedsNewInvitationToken" : "");
}

void CRModifyRecordsOperation::perform(cirrak::OperationContext& context) {
    std::vector<CRRecordPtr> saved;
    std::vector<CRRecordID> deleted;
    FKErrorPtr error = context.failure();
    cirrak::ModifyResult result;
    cirrak::ItemErrors items;
    if (!error) {
        cirrak::ItemErrors injected;
        context.applyFaultItems(injected);
        cirrak::ModifyRequest request;
        request.policy = policy_;
        request.atomic = atomic_;
        request.markNeedsNewToken = markNeedsNewToken_;
        for (auto& r : save_)
            if (!r || !cirrak::itemError(injected, r->recordID())) request.save.push_back(r);
        for (auto& id : delete_)
            if (!cirrak::itemError(injected, id)) request.del.push_back(id);
        if (!injected.empty() && atomic_) {
            // One failed item fails the whole atomic batch.
            FKErrorPtr batch =
                CRMakeError(CRErrorBatchRequestFailed, "Another item of the batch failed");
            items = injected;
            for (auto& r : request.save) items.push_back({r->recordID(), batch});
            for (auto& id : request.del) items.push_back({id, batch});
            request.save.clear();
            request.del.clear();
        } else {
            error = context.server->modifyRecords(context.caller, context.scope, request, &result,
                                                  &items);
            items.insert(items.end(), injected.begin(), injected.end());
        }
    }
    if (perRecord_) {
        for (const auto& r : save_) {
            if (!r) continue;
            CRRecordPtr out = r;
            // A failure of the whole call stands for each record; otherwise a record takes its own
            // item error, if there is one.
            FKErrorPtr e = error ? error : cirrak::itemError(items, r->recordID());
            // A saved copy takes the place of the caller's object, so the block sees the new
            // change tag.
            for (auto& [s, se] : result.perRecord)
                if (s && s->recordID() == r->recordID() && !se) out = s;
            perRecord_(out, e);
        }
    }
    // After a failed call both lists stay empty.
    if (!error) {
        for (auto& [s, se] : result.perRecord)
            if (!se && s) saved.push_back(s);
        deleted = result.deleted;
        error = cirrak::partialFailure(items);
    }
    if (completion_) completion_(saved, deleted, error);
}
