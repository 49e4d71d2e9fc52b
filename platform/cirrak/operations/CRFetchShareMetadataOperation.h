// Resolves share URLs to share metadata for the signed-in account, optionally with the
// invitation token of each URL. Added to a container.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRShareMetadata.h"
#include "fundra/FKError.h"

// Keeps the share URLs, their optional tokens and two blocks for perform, which looks up each
// URL's token, asks the server and calls the per-share block, then the completion block once at
// the end. Set tokens and blocks before the operation runs, as perform reads the members directly.
class CRFetchShareMetadataOperation final : public CROperation {
  public:
    using PerShare =
        std::function<void(const std::string& shareURL, CRShareMetadataPtr, FKErrorPtr)>;
    using Completion = std::function<void(FKErrorPtr)>;

    explicit CRFetchShareMetadataOperation(std::vector<std::string> shareURLs)
        : urls_(std::move(shareURLs)) {}

    // Replaces the whole map, so a second call drops the tokens of the first.
    void setShareInvitationTokensByShareURL(std::map<std::string, std::string> tokens) {
        tokens_ = std::move(tokens);
    }
    void setPerShareMetadataBlock(PerShare block) { perShare_ = std::move(block); }
    void setFetchShareMetadataCompletionBlock(Completion block) { completion_ = std::move(block); }
    const char* kind() const override { return "fetchShareMetadata"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    std::vector<std::string> urls_;
    // Looked up by the exact URL string; a token for a URL not in the list is not sent, though
    // describe counts it.
    std::map<std::string, std::string> tokens_;
    PerShare perShare_;
    Completion completion_;
};
