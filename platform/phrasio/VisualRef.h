#pragma once

#include <string>
#include <vector>

#include "phrasio/LineNumberBase.h"
#include "phrasio/SpeakableString.h"

namespace vesk::phrasio {

// One parameter handed to a referenced visual CAT: either a copy of a request value (`from`, a
// parameter path) or a text built like a dialog text.
class VisualRefParameter : public LineNumberBase {
  public:
    std::string name;
    std::string from;      // parameter path whose JSON value is copied; empty for a text
    SpeakableString text;  // used when `from` is empty (its print form)

    bool operator==(const VisualRefParameter& other) const {
        return name == other.name && from == other.from && text == other.text;
    }
};

// A reference from a dialog to a visual CAT, with the parameters to run it with. Execution lists
// the references of the dialogs it chose under "visual_refs".
class VisualRef : public LineNumberBase {
  public:
    std::string id;  // visual CAT id
    std::vector<VisualRefParameter> parameters;

    bool operator==(const VisualRef& other) const {
        return id == other.id && parameters == other.parameters;
    }
};

}  // namespace vesk::phrasio
