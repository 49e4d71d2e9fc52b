// Saves and deletes subscriptions. A saved subscription pushes on the topic of the program that
// saved it (CRPushTopicPrefix followed by its signing identifier).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRSubscription.h"
#include "fundra/FKError.h"

class CRModifySubscriptionsOperation final : public CRDatabaseOperation {
  public:
    using Completion = std::function<void(const std::vector<CRSubscriptionPtr>& saved,
                                          const std::vector<std::string>& deleted, FKErrorPtr)>;

    CRModifySubscriptionsOperation(std::vector<CRSubscriptionPtr> subscriptionsToSave,
                                   std::vector<std::string> subscriptionIDsToDelete)
        : save_(std::move(subscriptionsToSave)), delete_(std::move(subscriptionIDsToDelete)) {}

    void setModifySubscriptionsCompletionBlock(Completion block) { completion_ = std::move(block); }
    const char* kind() const override { return "modifySubscriptions"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    std::vector<CRSubscriptionPtr> save_;
    std::vector<std::string> delete_;
    Completion completion_;
};
