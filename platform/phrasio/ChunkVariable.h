#pragma once

#include <string>

#include "phrasio/ChunkText.h"

namespace vesk::phrasio {

// A value put into a text at execution. The name is a variable of the file or a parameter path
// ("location.city": member "city" of the parameter "location"). The inherited text is the
// author's stand-in, printed when the value is missing; the attributes hold "semanticConcept"
// and the like.
class ChunkVariable : public ChunkText {
  public:
    explicit ChunkVariable(std::string name, std::string fallbackText = {})
        : ChunkText(ChunkKind::Variable, std::move(fallbackText)), name_(std::move(name)) {}

    const std::string& GetName() const { return name_; }

    bool Equals(const Chunk& other) const override {
        return ChunkText::Equals(other) && name_ == static_cast<const ChunkVariable&>(other).name_;
    }

  private:
    std::string name_;
};

}  // namespace vesk::phrasio
