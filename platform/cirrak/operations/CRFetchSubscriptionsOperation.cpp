/*
 * Looks up subscriptions of one database: describe puts the wanted IDs, or * for all of them, into
 * the call's flags, and perform asks the server and passes the found map with a single error to
 * the completion block.
 */
#include "cirrak/operations/CRFetchSubscriptionsOperation.h"

#include "../src/Runtime.h"

std::shared_ptr<CRFetchSubscriptionsOperation>
CRFetchSubscriptionsOperation::fetchAllSubscriptionsOperation() {
    // The default constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<CRFetchSubscriptionsOperation>(new CRFetchSubscriptionsOperation());
}

void CRFetchSubscriptionsOperation::describe(cirrak::CallDescription& call) const {
    if (ids_) {
        for (auto& id : *ids_) call.flags += (call.flags.empty() ? "" : ",") + id;
    } else {
        call.flags = "*";
    }
}

void CRFetchSubscriptionsOperation::perform(cirrak::OperationContext& context) {
    std::map<std::string, CRSubscriptionPtr> found;
    cirrak::ItemErrors items;
    FKErrorPtr error = context.failure();
    if (!error) {
        error = context.server->fetchSubscriptions(context.caller, context.scope,
                                                   ids_ ? &*ids_ : nullptr, &found, &items);
        context.applyFaultItems(items);
        if (!error) error = cirrak::partialFailure(items);
    }
    if (completion_) completion_(found, error);
}
