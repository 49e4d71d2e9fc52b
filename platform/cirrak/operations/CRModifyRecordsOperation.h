// Saves and deletes records.
//
// Save policies: IfServerRecordUnchanged (0) saves a record only when the server's copy is the
// one it was read from: a record that was never saved conflicts with a stored one of the same
// ID (CRErrorServerRecordChanged with the server's record), a record with a change tag the
// server lacks answers CRErrorUnknownItem. ChangedKeys (1) writes only the keys changed since
// the record was read over the server's copy; AllKeys (2) replaces the server's copy.
// With no policy set, a record that was never saved replaces a stored one of the same ID (a
// newly made record is the caller's whole intent), and a record read from the server is saved
// as with IfServerRecordUnchanged.
//
// Atomic (the default) commits all or nothing: when one item fails, the others answer
// CRErrorBatchRequestFailed. Deleting the zone-wide share with
// markAsParticipantNeedsNewInvitationToken set, as a participant, leaves the share and marks
// this participant's invitation token as needing a new one.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecord.h"
#include "fundra/FKError.h"

enum CRRecordSavePolicy : int64_t {
    CRRecordSaveIfServerRecordUnchanged = 0,
    CRRecordSaveChangedKeys = 1,
    CRRecordSaveAllKeys = 2,
};

class CRModifyRecordsOperation final : public CRDatabaseOperation {
  public:
    using PerRecord = std::function<void(CRRecordPtr, FKErrorPtr)>;
    using Completion = std::function<void(const std::vector<CRRecordPtr>& saved,
                                          const std::vector<CRRecordID>& deleted, FKErrorPtr)>;

    CRModifyRecordsOperation(std::vector<CRRecordPtr> recordsToSave,
                             std::vector<CRRecordID> recordIDsToDelete)
        : save_(std::move(recordsToSave)), delete_(std::move(recordIDsToDelete)) {}

    const std::vector<CRRecordPtr>& recordsToSave() const { return save_; }
    const std::vector<CRRecordID>& recordIDsToDelete() const { return delete_; }

    // Nothing when no policy was set (see above).
    const std::optional<int64_t>& savePolicy() const { return policy_; }
    void setSavePolicy(int64_t policy) { policy_ = policy; }
    bool atomic() const { return atomic_; }
    void setAtomic(bool atomic) { atomic_ = atomic; }
    bool markAsParticipantNeedsNewInvitationToken() const { return markNeedsNewToken_; }
    void setMarkAsParticipantNeedsNewInvitationToken(bool mark) { markNeedsNewToken_ = mark; }

    // Called once per record to save, with the saved record or the original and its error.
    void setPerRecordCompletionBlock(PerRecord block) { perRecord_ = std::move(block); }
    void setModifyRecordsCompletionBlock(Completion block) { completion_ = std::move(block); }

    const char* kind() const override { return "modifyRecords"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    std::vector<CRRecordPtr> save_;
    std::vector<CRRecordID> delete_;
    std::optional<int64_t> policy_;
    bool atomic_ = true;
    bool markNeedsNewToken_ = false;
    PerRecord perRecord_;
    Completion completion_;
};
