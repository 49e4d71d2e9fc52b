// One database of a container: public (1), private (2) or shared (3). Operations added here run
// against the signed-in account's view of that database; the convenience calls each run one
// operation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cirrak/CRContainer.h"
#include "cirrak/CROperation.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRRecordZone.h"
#include "cirrak/CRSubscription.h"
#include "fundra/FKError.h"

class CRDatabase final : public std::enable_shared_from_this<CRDatabase> {
  public:
    int64_t databaseScope() const { return scope_; }
    std::shared_ptr<CRContainer> container() const { return container_.lock(); }

    void addOperation(const CROperationPtr& operation);

    // One-record save with no save policy (a newly made record replaces a stored one of the
    // same ID; see CRModifyRecordsOperation.h).
    void saveRecord(const CRRecordPtr& record,
                    std::function<void(CRRecordPtr, FKErrorPtr)> completionHandler);
    // The record, or nothing and CRErrorUnknownItem.
    void fetchRecordWithID(const CRRecordID& recordID,
                           std::function<void(CRRecordPtr, FKErrorPtr)> completionHandler);
    void deleteRecordWithID(
        const CRRecordID& recordID,
        std::function<void(std::shared_ptr<CRRecordID>, FKErrorPtr)> completionHandler);
    // The zone, or nothing and CRErrorZoneNotFound.
    void fetchRecordZoneWithID(const CRRecordZoneID& zoneID,
                               std::function<void(CRRecordZonePtr, FKErrorPtr)> completionHandler);
    void fetchAllRecordZones(
        std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completionHandler);
    void saveRecordZone(const CRRecordZonePtr& zone,
                        std::function<void(CRRecordZonePtr, FKErrorPtr)> completionHandler);
    void deleteRecordZoneWithID(
        const CRRecordZoneID& zoneID,
        std::function<void(std::shared_ptr<CRRecordZoneID>, FKErrorPtr)> completionHandler);
    // The subscription, or nothing and CRErrorUnknownItem.
    void fetchSubscriptionWithID(
        const std::string& subscriptionID,
        std::function<void(CRSubscriptionPtr, FKErrorPtr)> completionHandler);
    void saveSubscription(const CRSubscriptionPtr& subscription,
                          std::function<void(CRSubscriptionPtr, FKErrorPtr)> completionHandler);

    CRDatabase(std::weak_ptr<CRContainer> container, int64_t scope)
        : container_(std::move(container)), scope_(scope) {}

  private:
    std::weak_ptr<CRContainer> container_;
    int64_t scope_;
};
