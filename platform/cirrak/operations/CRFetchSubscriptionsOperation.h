// Fetches subscriptions by ID (or every subscription of the database).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRSubscription.h"
#include "fundra/FKError.h"

// One run ends in one completion call, whose map can be filled even when the error is set: IDs
// that were found arrive beside a partial failure for the rest.
class CRFetchSubscriptionsOperation final : public CRDatabaseOperation {
  public:
    using Completion =
        std::function<void(const std::map<std::string, CRSubscriptionPtr>&, FKErrorPtr)>;

    explicit CRFetchSubscriptionsOperation(std::vector<std::string> subscriptionIDs)
        : ids_(std::move(subscriptionIDs)) {}
    static std::shared_ptr<CRFetchSubscriptionsOperation> fetchAllSubscriptionsOperation();

    void setFetchSubscriptionCompletionBlock(Completion block) { completion_ = std::move(block); }
    const char* kind() const override { return "fetchSubscriptions"; }

  private:
    CRFetchSubscriptionsOperation() = default;
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    // An empty optional means every subscription; a list that is present but has no entries asks
    // for none, so the two must not be merged.
    std::optional<std::vector<std::string>> ids_;
    Completion completion_;
};
