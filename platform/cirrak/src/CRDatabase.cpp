/*
 * Offers single-item calls on top of the batch operations. A call builds an operation holding one
 * item, sets a completion block that reduces the batch result to that item, and passes it to
 * addOperation, which starts it with the container's ID and this database's scope. Blocks are set
 * before the operation is handed over, since it may run from then on. Most of the blocks use
 * itemOf to turn a partial failure into the error of the item concerned.
 */
#include "cirrak/CRDatabase.h"

#include "Runtime.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "cirrak/operations/CRFetchSubscriptionsOperation.h"
#include "cirrak/operations/CRModifyRecordZonesOperation.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "cirrak/operations/CRModifySubscriptionsOperation.h"

namespace {

// The error of the one item of a convenience call: the item's own error inside a partial failure.
FKErrorPtr itemOf(const FKErrorPtr& error, const CRItemID& item) {
    // For example, when a partial failure lists record A with PermissionFailure, asking for A
    // returns the PermissionFailure. If the item is not listed, or its entry is null, the whole
    // error is returned, so the caller still learns that something failed. A null error stays
    // null.
    if (auto partial = CRPartialErrorsOf(error))
        if (FKErrorPtr e = partial->errorForItem(item)) return e;
    return error;
}

}  // namespace

void CRDatabase::addOperation(const CROperationPtr& operation) {
    // The lock keeps the container alive until the operation has been started. Once the container
    // is gone the operation is not started and its completion block is not called from here, so
    // callers must hold on to the container as long as they expect answers.
    auto container = container_.lock();
    if (!container) return;
    cirrak::OperationRunner::start(operation, container->containerID(), scope_);
}

void CRDatabase::saveRecord(const CRRecordPtr& record,
                            std::function<void(CRRecordPtr, FKErrorPtr)> completionHandler) {
    auto op = std::make_shared<CRModifyRecordsOperation>(std::vector<CRRecordPtr>{record},
                                                         std::vector<CRRecordID>{});
    // The ID is taken now because the block needs it later to find the record's own error. A null
    // record gets a default ID, which avoids reading through the null pointer; the operation
    // itself still receives the null entry.
    CRRecordID id = record ? record->recordID() : CRRecordID();
    op->setModifyRecordsCompletionBlock([handler = std::move(completionHandler), id](
                                            const std::vector<CRRecordPtr>& saved,
                                            const std::vector<CRRecordID>&, FKErrorPtr error) {
        if (!handler) return;
        // Success needs both a saved record and a null error. If either condition fails, the
        // handler gets a null record, so it does not have to deal with a record and an error
        // together.
        if (!saved.empty() && !error) return handler(saved.front(), nullptr);
        handler(nullptr, itemOf(error, id));
    });
    addOperation(op);
}

void CRDatabase::fetchRecordWithID(const CRRecordID& recordID,
                                   std::function<void(CRRecordPtr, FKErrorPtr)> completionHandler) {
    // The result map is keyed by record ID, so the block looks up the ID it captured and does not
    // rely on position.
    auto op = std::make_shared<CRFetchRecordsOperation>(std::vector<CRRecordID>{recordID});
    op->setFetchRecordsCompletionBlock(
        [handler = std::move(completionHandler), recordID](
            const std::map<CRRecordID, CRRecordPtr>& found, FKErrorPtr error) {
            if (!handler) return;
            auto it = found.find(recordID);
            // A record that was found wins over an error: the handler then gets the record and a
            // null error, even if the operation reported one.
            if (it != found.end()) return handler(it->second, nullptr);
            handler(nullptr, itemOf(error, recordID));
        });
    addOperation(op);
}

void CRDatabase::deleteRecordWithID(
    const CRRecordID& recordID,
    std::function<void(std::shared_ptr<CRRecordID>, FKErrorPtr)> completionHandler) {
    // Deletion uses the same operation as saving, with the save list empty and the ID in the
    // delete list. The block therefore ignores the saved records and looks at the deleted IDs.
    auto op = std::make_shared<CRModifyRecordsOperation>(std::vector<CRRecordPtr>{},
                                                         std::vector<CRRecordID>{recordID});
    op->setModifyRecordsCompletionBlock(
        [handler = std::move(completionHandler), recordID](const std::vector<CRRecordPtr>&,
                                                           const std::vector<CRRecordID>& deleted,
                                                           FKErrorPtr error) {
            if (!handler) return;
            if (!deleted.empty() && !error)
                return handler(std::make_shared<CRRecordID>(deleted.front()), nullptr);
            handler(nullptr, itemOf(error, recordID));
        });
    addOperation(op);
}

void CRDatabase::fetchRecordZoneWithID(
    const CRRecordZoneID& zoneID,
    std::function<void(CRRecordZonePtr, FKErrorPtr)> completionHandler) {
    // Works like fetchRecordWithID, with the zone ID as the map key and as the item for itemOf.
    auto op = std::make_shared<CRFetchRecordZonesOperation>(std::vector<CRRecordZoneID>{zoneID});
    op->setFetchRecordZonesCompletionBlock(
        [handler = std::move(completionHandler), zoneID](
            const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
            if (!handler) return;
            auto it = zones.find(zoneID);
            if (it != zones.end()) return handler(it->second, nullptr);
            handler(nullptr, itemOf(error, zoneID));
        });
    addOperation(op);
}

void CRDatabase::fetchAllRecordZones(
    std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completionHandler) {
    // This operation is not given a list of IDs, so there is no single item whose error could be
    // picked out.
    auto op = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
    op->setFetchRecordZonesCompletionBlock(
        [handler = std::move(completionHandler)](
            const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
            if (!handler) return;
            std::vector<CRRecordZonePtr> out;
            // Only the map's values are kept, so the zones come out in the order of their IDs.
            for (auto& [id, z] : zones) out.push_back(z);
            // Zones and error are passed on together. A handler can receive a non-empty list along
            // with an error and should check the error before treating the list as complete.
            handler(out, error);
        });
    addOperation(op);
}

void CRDatabase::saveRecordZone(
    const CRRecordZonePtr& zone,
    std::function<void(CRRecordZonePtr, FKErrorPtr)> completionHandler) {
    auto op = std::make_shared<CRModifyRecordZonesOperation>(std::vector<CRRecordZonePtr>{zone},
                                                             std::vector<CRRecordZoneID>{});
    // As in saveRecord, a null zone is replaced by a default ID for the error lookup; that ID
    // names the default zone of the current user.
    CRRecordZoneID id = zone ? zone->zoneID() : CRRecordZoneID();
    op->setModifyRecordZonesCompletionBlock(
        [handler = std::move(completionHandler), id](const std::vector<CRRecordZonePtr>& saved,
                                                     const std::vector<CRRecordZoneID>&,
                                                     FKErrorPtr error) {
            if (!handler) return;
            // The zone given to the handler is the one the operation reported as saved, which need
            // not be the object the caller passed in.
            if (!saved.empty() && !error) return handler(saved.front(), nullptr);
            handler(nullptr, itemOf(error, id));
        });
    addOperation(op);
}

void CRDatabase::deleteRecordZoneWithID(
    const CRRecordZoneID& zoneID,
    std::function<void(std::shared_ptr<CRRecordZoneID>, FKErrorPtr)> completionHandler) {
    // The zone ID goes into the delete list while the save list stays empty, mirroring
    // deleteRecordWithID.
    auto op = std::make_shared<CRModifyRecordZonesOperation>(std::vector<CRRecordZonePtr>{},
                                                             std::vector<CRRecordZoneID>{zoneID});
    op->setModifyRecordZonesCompletionBlock(
        [handler = std::move(completionHandler), zoneID](const std::vector<CRRecordZonePtr>&,
                                                         const std::vector<CRRecordZoneID>& deleted,
                                                         FKErrorPtr error) {
            if (!handler) return;
            if (!deleted.empty() && !error)
                return handler(std::make_shared<CRRecordZoneID>(deleted.front()), nullptr);
            handler(nullptr, itemOf(error, zoneID));
        });
    addOperation(op);
}

void CRDatabase::fetchSubscriptionWithID(
    const std::string& subscriptionID,
    std::function<void(CRSubscriptionPtr, FKErrorPtr)> completionHandler) {
    auto op =
        std::make_shared<CRFetchSubscriptionsOperation>(std::vector<std::string>{subscriptionID});
    // Subscriptions are identified by plain strings, so the captured string serves both as the map
    // key and as the item for itemOf.
    op->setFetchSubscriptionCompletionBlock(
        [handler = std::move(completionHandler), subscriptionID](
            const std::map<std::string, CRSubscriptionPtr>& found, FKErrorPtr error) {
            if (!handler) return;
            auto it = found.find(subscriptionID);
            if (it != found.end()) return handler(it->second, nullptr);
            handler(nullptr, itemOf(error, subscriptionID));
        });
    addOperation(op);
}

void CRDatabase::saveSubscription(
    const CRSubscriptionPtr& subscription,
    std::function<void(CRSubscriptionPtr, FKErrorPtr)> completionHandler) {
    auto op = std::make_shared<CRModifySubscriptionsOperation>(
        std::vector<CRSubscriptionPtr>{subscription}, std::vector<std::string>{});
    op->setModifySubscriptionsCompletionBlock(
        [handler = std::move(completionHandler)](const std::vector<CRSubscriptionPtr>& saved,
                                                 const std::vector<std::string>&,
                                                 FKErrorPtr error) {
            if (!handler) return;
            // The operation's error is passed on as it is, without itemOf: a partial failure
            // arrives whole, and the caller can open it with CRPartialErrorsOf. A saved
            // subscription and an error are not mutually exclusive here, unlike in saveRecord.
            handler(saved.empty() ? nullptr : saved.front(), error);
        });
    addOperation(op);
}
