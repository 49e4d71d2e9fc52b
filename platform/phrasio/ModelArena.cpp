#include "phrasio/ModelArena.h"

#include <algorithm>
#include <new>

namespace vesk::phrasio {

namespace {

// Blocks grow up to this size; a larger object gets a block of its own size.
constexpr size_t kLargestBlock = 64 * 1024;

}  // namespace

ModelArena::~ModelArena() {
    while (blocks_) {
        Block* next = blocks_->next;
        ::operator delete(blocks_);
        blocks_ = next;
    }
}

void* ModelArena::TakeFromNewBlock(size_t size) {
    const size_t room = std::max(next_, size);
    next_ = std::min(next_ * 2, kLargestBlock);
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + room));
    block->next = blocks_;
    blocks_ = block;
    data_ = reinterpret_cast<char*>(block + 1);
    size_ = room;
    used_ = size;
    return data_;
}

}  // namespace vesk::phrasio
