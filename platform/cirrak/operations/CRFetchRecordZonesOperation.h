// Fetches zones by ID, or every zone of the database.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecordZone.h"
#include "fundra/FKError.h"

// Comes in two forms, told apart by whether a zone list is set: the public constructor sets one,
// fetchAllRecordZonesOperation leaves it unset. Both describe and perform branch on that, and
// perform delivers its one result through the completion block, if there is one.
class CRFetchRecordZonesOperation final : public CRDatabaseOperation {
  public:
    using Completion =
        std::function<void(const std::map<CRRecordZoneID, CRRecordZonePtr>&, FKErrorPtr)>;

    explicit CRFetchRecordZonesOperation(std::vector<CRRecordZoneID> zoneIDs)
        : zoneIDs_(std::move(zoneIDs)) {}
    static std::shared_ptr<CRFetchRecordZonesOperation> fetchAllRecordZonesOperation();

    // Nothing for the every-zone form.
    const std::optional<std::vector<CRRecordZoneID>>& recordZoneIDs() const { return zoneIDs_; }
    void setFetchRecordZonesCompletionBlock(Completion block) { completion_ = std::move(block); }

    const char* kind() const override { return "fetchRecordZones"; }

  private:
    CRFetchRecordZonesOperation() = default;
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    // An empty list differs from no list: the first names no zones, the second means every zone.
    std::optional<std::vector<CRRecordZoneID>> zoneIDs_;
    Completion completion_;
};
