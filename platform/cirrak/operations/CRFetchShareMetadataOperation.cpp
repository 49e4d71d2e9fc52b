/*
 * Resolves the URLs one by one, reporting each result before asking for the next, then completes
 * with the combined outcome. A failure in the context skips the server, and each URL is reported
 * with that failure.
 */
#include "cirrak/operations/CRFetchShareMetadataOperation.h"

#include "../src/Runtime.h"

void CRFetchShareMetadataOperation::describe(cirrak::CallDescription& call) const {
    // Gives only counts, so the flags hold neither URLs nor tokens.
    call.flags =
        std::to_string(urls_.size()) + " URLs, " + std::to_string(tokens_.size()) + " tokens";
}

void CRFetchShareMetadataOperation::perform(cirrak::OperationContext& context) {
    FKErrorPtr error = context.failure();
    cirrak::ItemErrors items;
    for (const auto& url : urls_) {
        CRShareMetadataPtr metadata;
        FKErrorPtr e = error;
        if (!e) {
            auto t = tokens_.find(url);
            e = context.server->shareMetadata(
                context.caller, url, t == tokens_.end() ? std::string() : t->second, &metadata);
        }
        if (e && !error) items.push_back({url, e});
        if (perShare_) perShare_(url, e ? nullptr : metadata, e);
    }
    if (!error) error = cirrak::partialFailure(items);
    if (completion_) completion_(error);
}
