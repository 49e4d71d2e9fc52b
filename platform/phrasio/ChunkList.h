#pragma once

#include <vector>

#include "phrasio/Chunk.h"

namespace vesk::phrasio {

// The chunks of one text, in order.
class ChunkList {
  public:
    const std::vector<ChunkPtr>& GetChunks() const { return chunks_; }
    void Append(ChunkPtr chunk) { chunks_.push_back(std::move(chunk)); }
    // Makes room for `count` chunks in all.
    void Reserve(size_t count) { chunks_.reserve(count); }
    bool IsEmpty() const { return chunks_.empty(); }

    bool operator==(const ChunkList& other) const {
        if (chunks_.size() != other.chunks_.size()) return false;
        for (size_t i = 0; i < chunks_.size(); ++i) {
            if (!chunks_[i]->Equals(*other.chunks_[i])) return false;
        }
        return true;
    }

  private:
    std::vector<ChunkPtr> chunks_;
};

}  // namespace vesk::phrasio
