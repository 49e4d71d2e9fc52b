#pragma once

#include <cstddef>

namespace vesk::phrasio {

// What reading one document may build, against the size of its text. YAML aliases let a few
// bytes name the same subtree any number of times; a reader that builds its model from each use
// would grow without bound, so it spends from this budget for every node and text it copies and
// stops once the budget is gone.
class ReadBudget {
  public:
    // Bytes of model per byte of text, and a floor for small documents.
    static constexpr size_t kBytesPerTextByte = 64;
    static constexpr size_t kFloor = 1 << 20;
    // What one node costs beyond the text it holds.
    static constexpr size_t kNodeCost = 64;
    // The error a reader reports once the budget is gone.
    static constexpr const char* kExhausted =
        "the document builds far more than its text holds (aliases used over and over)";

    explicit ReadBudget(size_t textSize) : left_(textSize * kBytesPerTextByte + kFloor) {}

    // Takes `bytes` from the budget; false (and spent for good) when not that much is left.
    bool Spend(size_t bytes) {
        if (exhausted_ || bytes > left_) {
            exhausted_ = true;
            left_ = 0;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    bool SpendNode(size_t textBytes = 0) { return Spend(kNodeCost + textBytes); }
    bool Exhausted() const { return exhausted_; }

  private:
    size_t left_;
    bool exhausted_ = false;
};

}  // namespace vesk::phrasio
