// Saves and deletes zones. Deleting a zone deletes its records and its share.
#pragma once

#include <functional>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecordZone.h"
#include "fundra/FKError.h"

// The two lists are taken over at construction and read by describe and perform; both leave out
// null zones to save. The completion gets what was saved and deleted even when some items failed,
// so its error does not mean that nothing changed.
class CRModifyRecordZonesOperation final : public CRDatabaseOperation {
  public:
    using Completion = std::function<void(const std::vector<CRRecordZonePtr>& saved,
                                          const std::vector<CRRecordZoneID>& deleted, FKErrorPtr)>;

    CRModifyRecordZonesOperation(std::vector<CRRecordZonePtr> recordZonesToSave,
                                 std::vector<CRRecordZoneID> recordZoneIDsToDelete)
        : save_(std::move(recordZonesToSave)), delete_(std::move(recordZoneIDsToDelete)) {}

    const std::vector<CRRecordZonePtr>& recordZonesToSave() const { return save_; }
    const std::vector<CRRecordZoneID>& recordZoneIDsToDelete() const { return delete_; }
    void setModifyRecordZonesCompletionBlock(Completion block) { completion_ = std::move(block); }

    const char* kind() const override { return "modifyRecordZones"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    std::vector<CRRecordZonePtr> save_;
    std::vector<CRRecordZoneID> delete_;
    // May be unset, in which case the result is dropped without a call.
    Completion completion_;
};
