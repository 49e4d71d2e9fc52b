// Reports the zones of the database that changed or went away since a token (no token: every
// zone), then a new token.
#pragma once

#include <functional>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecordZoneID.h"
#include "cirrak/CRServerChangeToken.h"
#include "fundra/FKError.h"

// Carries the caller's last token into one fetch and passes the results out through four blocks.
// perform calls the changed block for each changed zone, then the deleted block for each deleted
// one, then the token block and last the completion block; unset blocks are skipped. After a
// failure only the completion block is called.
class CRFetchDatabaseChangesOperation final : public CRDatabaseOperation {
  public:
    using ZoneBlock = std::function<void(const CRRecordZoneID&)>;
    using TokenBlock = std::function<void(CRServerChangeTokenPtr)>;
    using Completion = std::function<void(CRServerChangeTokenPtr, bool moreComing, FKErrorPtr)>;

    explicit CRFetchDatabaseChangesOperation(CRServerChangeTokenPtr previousServerChangeToken)
        : previous_(std::move(previousServerChangeToken)) {}

    const CRServerChangeTokenPtr& previousServerChangeToken() const { return previous_; }
    void setRecordZoneWithIDChangedBlock(ZoneBlock block) { changed_ = std::move(block); }
    void setRecordZoneWithIDWasDeletedBlock(ZoneBlock block) { deleted_ = std::move(block); }
    void setChangeTokenUpdatedBlock(TokenBlock block) { tokenUpdated_ = std::move(block); }
    void setFetchDatabaseChangesCompletionBlock(Completion block) {
        completion_ = std::move(block);
    }

    const char* kind() const override { return "fetchDatabaseChanges"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    // Null for a first fetch; describe then flags the call "noToken" instead of "token".
    CRServerChangeTokenPtr previous_;
    ZoneBlock changed_;
    ZoneBlock deleted_;
    TokenBlock tokenUpdated_;
    // Gets moreComing as false every time, since perform makes one server call and delivers its
    // whole result.
    Completion completion_;
};
