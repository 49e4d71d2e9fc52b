/*
 * Makes attachment items for non-empty paths and gives the provider's own answer, which ignores
 * the parameters and attaches nothing.
 */
#include "faultscope/PHAttachmentItem.h"
#include "faultscope/PHExtensionProvider.h"

std::shared_ptr<PHAttachmentItem> PHAttachmentItem::attachmentWithPath(const std::string& path) {
    // An empty path gives null, so check the result.
    if (path.empty()) return nullptr;
    return std::make_shared<PHAttachmentItem>(path);
}

std::string PHAttachmentItem::description() const {
    return "<PHAttachmentItem " + path_ + ">";
}

PHExtensionProvider::~PHExtensionProvider() = default;

std::vector<std::shared_ptr<PHAttachmentItem>> PHExtensionProvider::attachmentsForParameters(
    const FKDictionary&) {
    return {};
}
