#pragma once

#include <string>

#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

// One finding about a template file: its text and where it stands. Entries order by path, then
// line, then text; entries with the same three are equal.
class ValidationEntry : public LineNumberBase {
  public:
    ValidationEntry() = default;
    ValidationEntry(std::string text, std::string fullPath, uint32_t line)
        : LineNumberBase(std::move(fullPath), line), text_(std::move(text)) {}

    const std::string& GetText() const { return text_; }

    bool operator<(const ValidationEntry& other) const {
        if (GetFullPath() != other.GetFullPath()) return GetFullPath() < other.GetFullPath();
        if (GetLineNumber() != other.GetLineNumber())
            return GetLineNumber() < other.GetLineNumber();
        return text_ < other.text_;
    }
    bool operator==(const ValidationEntry& other) const {
        return GetFullPath() == other.GetFullPath() && GetLineNumber() == other.GetLineNumber() &&
               text_ == other.text_;
    }

  private:
    std::string text_;
};

}  // namespace vesk::phrasio
