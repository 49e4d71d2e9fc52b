/*
 * Saves and deletes subscriptions in one server transaction and hands both result lists with one
 * error to the completion block.
 */
#include "cirrak/operations/CRModifySubscriptionsOperation.h"

#include "../src/Runtime.h"

void CRModifySubscriptionsOperation::describe(cirrak::CallDescription& call) const {
    for (auto& s : save_)
        if (s) call.flags += (call.flags.empty() ? "save:" : ",") + s->subscriptionID();
    for (auto& id : delete_) call.flags += (call.flags.empty() ? "delete:" : ",") + id;
}

void CRModifySubscriptionsOperation::perform(cirrak::OperationContext& context) {
    std::vector<CRSubscriptionPtr> saved;
    std::vector<std::string> deleted;
    FKErrorPtr error = context.failure();
    if (!error) {
        cirrak::ItemErrors items;
        context.applyFaultItems(items);
        // One injected item error keeps the whole request from the server, so nothing is saved or
        // deleted and both lists stay empty.
        if (!items.empty()) {
            error = cirrak::partialFailure(items);
        } else {
            error = context.server->modifySubscriptions(context.caller, context.scope, save_,
                                                        delete_, &saved, &deleted);
        }
    }
    if (completion_) completion_(saved, deleted, error);
}
