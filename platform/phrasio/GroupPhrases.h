#pragma once

#include <memory>
#include <vector>

#include "phrasio/Dialog.h"
#include "phrasio/Group.h"

namespace vesk::phrasio {

// The phrases of a locale file (<phrases>): reusable texts, each a dialog with an id, that other
// texts put in with <phrase id="..."/>. Execution never picks a phrase as an answer by itself.
class GroupPhrases : public Group {
  public:
    GroupPhrases() : Group(GroupMode::All) {}

    std::vector<std::shared_ptr<const Dialog>> GetPhrases() const;
    // The phrase with that id; nullptr when none.
    std::shared_ptr<const Dialog> FindPhrase(const std::string& id) const;
};

}  // namespace vesk::phrasio
