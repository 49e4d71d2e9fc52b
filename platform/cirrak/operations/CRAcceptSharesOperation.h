// Accepts share invitations: the zone of each share appears in the signed-in account's shared
// database. Added to a container.
#pragma once

#include <functional>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRShareMetadata.h"
#include "fundra/FKError.h"

// Holds the invitations and two blocks until perform runs: the per-share block gets each result in
// list order, then the completion block gets the overall error. Either block may stay unset, as
// perform tests it before the call.
class CRAcceptSharesOperation final : public CROperation {
  public:
    using PerShare = std::function<void(CRShareMetadataPtr, CRSharePtr, FKErrorPtr)>;
    using Completion = std::function<void(FKErrorPtr)>;

    explicit CRAcceptSharesOperation(std::vector<CRShareMetadataPtr> shareMetadatas)
        : metadatas_(std::move(shareMetadatas)) {}

    void setPerShareCompletionBlock(PerShare block) { perShare_ = std::move(block); }
    void setAcceptSharesCompletionBlock(Completion block) { completion_ = std::move(block); }
    const char* kind() const override { return "acceptShares"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    // Entries may be null: describe passes over them, and perform reports CRErrorInvalidArguments
    // for them to the per-share block.
    std::vector<CRShareMetadataPtr> metadatas_;
    PerShare perShare_;
    Completion completion_;
};
