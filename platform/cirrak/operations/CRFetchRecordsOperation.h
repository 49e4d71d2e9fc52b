// Fetches records by ID. IDs the server lacks give the records found and a partial failure
// whose items carry CRErrorUnknownItem (or CRErrorZoneNotFound for a missing zone).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecord.h"
#include "fundra/FKError.h"

class CRFetchRecordsOperation final : public CRDatabaseOperation {
  public:
    using PerRecord = std::function<void(CRRecordPtr, const CRRecordID&, FKErrorPtr)>;
    using Completion = std::function<void(const std::map<CRRecordID, CRRecordPtr>&, FKErrorPtr)>;

    explicit CRFetchRecordsOperation(std::vector<CRRecordID> recordIDs)
        : ids_(std::move(recordIDs)) {}

    const std::vector<CRRecordID>& recordIDs() const { return ids_; }
    void setPerRecordCompletionBlock(PerRecord block) { perRecord_ = std::move(block); }
    void setFetchRecordsCompletionBlock(Completion block) { completion_ = std::move(block); }

    const char* kind() const override { return "fetchRecords"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    std::vector<CRRecordID> ids_;
    PerRecord perRecord_;
    Completion completion_;
};
