#pragma once

#include <string>

#include "phrasio/LineNumberBase.h"
#include "phrasio/SpeakableString.h"

namespace vesk::phrasio {

// A named text defined in a locale file (for the whole file) or in a dialog (for that dialog
// only). Texts refer to it by name like a parameter; a dialog's variable hides a file variable
// of the same name, and both hide a parameter of that name.
class Variable : public LineNumberBase {
  public:
    Variable() = default;
    explicit Variable(std::string name) : name_(std::move(name)) {}

    const std::string& GetName() const { return name_; }
    const SpeakableString& GetValue() const { return value_; }
    SpeakableString& MutableValue() { return value_; }

    bool operator==(const Variable& other) const {
        return name_ == other.name_ && value_ == other.value_;
    }

  private:
    std::string name_;
    SpeakableString value_;
};

}  // namespace vesk::phrasio
