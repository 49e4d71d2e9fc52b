#pragma once

#include <map>
#include <string>

#include "phrasio/Chunk.h"

namespace vesk::phrasio {

// A literal piece of text with the author's attributes (for variables: "semanticConcept",
// "format", ...). Whitespace is kept exactly as the file holds it after the loader's folding.
class ChunkText : public Chunk {
  public:
    explicit ChunkText(std::string text) : Chunk(ChunkKind::Text), text_(std::move(text)) {}

    const std::string& GetText() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

    // The attribute's value; empty when the chunk has no such attribute.
    std::string GetAttribute(const std::string& name) const {
        auto it = attributes_.find(name);
        return it == attributes_.end() ? std::string() : it->second;
    }
    void SetAttribute(const std::string& name, std::string value) {
        attributes_[name] = std::move(value);
    }
    const std::map<std::string, std::string>& GetAttributes() const { return attributes_; }

    bool Equals(const Chunk& other) const override {
        if (other.GetKind() != GetKind()) return false;
        const auto& text = static_cast<const ChunkText&>(other);
        return text_ == text.text_ && attributes_ == text.attributes_;
    }

  protected:
    ChunkText(ChunkKind kind, std::string text) : Chunk(kind), text_(std::move(text)) {}

  private:
    std::string text_;
    std::map<std::string, std::string> attributes_;
};

}  // namespace vesk::phrasio
