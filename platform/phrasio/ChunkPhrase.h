#pragma once

#include <string>

#include "phrasio/Chunk.h"

namespace vesk::phrasio {

// A reference to a phrase of the file's phrases group: execution puts in that phrase's full text.
class ChunkPhrase : public Chunk {
  public:
    explicit ChunkPhrase(std::string phraseId)
        : Chunk(ChunkKind::Phrase), phraseId_(std::move(phraseId)) {}

    const std::string& GetPhraseId() const { return phraseId_; }

    bool Equals(const Chunk& other) const override {
        return other.GetKind() == ChunkKind::Phrase &&
               phraseId_ == static_cast<const ChunkPhrase&>(other).phraseId_;
    }

  private:
    std::string phraseId_;
};

}  // namespace vesk::phrasio
