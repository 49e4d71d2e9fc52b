#pragma once

#include <memory>

#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

enum class ChunkKind {
    Text,      // literal text (ChunkText)
    Variable,  // a parameter or variable value put in at execution (ChunkVariable)
    Phrase,    // the full text of a phrase of the file (ChunkPhrase)
};

// One piece of a text of a dialog. Chunks are immutable once a file is loaded and may be shared.
class Chunk : public LineNumberBase {
  public:
    explicit Chunk(ChunkKind kind) : kind_(kind) {}
    ~Chunk() override = default;

    ChunkKind GetKind() const { return kind_; }
    // Equality of content, locations left out.
    virtual bool Equals(const Chunk& other) const = 0;

  private:
    ChunkKind kind_;
};

using ChunkPtr = std::shared_ptr<const Chunk>;

}  // namespace vesk::phrasio
