/*
 * Picks the dialogs out of the group's direct nodes, sharing ownership with the group; nodes of
 * other kinds are passed over and nested groups are not searched.
 */
#include "phrasio/GroupPhrases.h"

namespace vesk::phrasio {

std::vector<std::shared_ptr<const Dialog>> GroupPhrases::GetPhrases() const {
    std::vector<std::shared_ptr<const Dialog>> phrases;
    for (const auto& node : GetNodes()) {
        if (node->GetKind() == NodeKind::Dialog) {
            phrases.push_back(std::static_pointer_cast<const Dialog>(node));
        }
    }
    return phrases;
}

std::shared_ptr<const Dialog> GroupPhrases::FindPhrase(const std::string& id) const {
    for (const auto& node : GetNodes()) {
        if (node->GetKind() != NodeKind::Dialog) continue;
        auto dialog = std::static_pointer_cast<const Dialog>(node);
        // With a repeated id the first dialog in order is found.
        if (dialog->GetId() == id) return dialog;
    }
    return nullptr;
}

}  // namespace vesk::phrasio
