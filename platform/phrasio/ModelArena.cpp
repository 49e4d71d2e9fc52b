#include "phrasio/ModelArena.h"

#include <algorithm>
#include <new>

namespace vesk::phrasio {

namespace {

// Blocks grow up to this size; a larger object gets a block of its own size.
constexpr size_t kLargestBlock = 64 * 1024;

// The block this thread keeps for its next arena (no larger than kLargestBlock). The pointer and
// the flag stay valid for the whole life of the thread; the keeper frees the block when the
// thread ends, after which blocks are freed at once.
thread_local void* spareBlock = nullptr;
thread_local size_t spareRoom = 0;
thread_local bool spareKeeperGone = false;

struct SpareKeeper {
    SpareKeeper() = default;
    SpareKeeper(const SpareKeeper&) = delete;
    SpareKeeper& operator=(const SpareKeeper&) = delete;
    ~SpareKeeper() {
        ::operator delete(spareBlock);
        spareBlock = nullptr;
        spareKeeperGone = true;
    }
};

// Made on the first call on a thread, so that the thread's end frees its spare.
void KeepSpareTillThreadEnd() {
    thread_local SpareKeeper keeper;
}

}  // namespace

ModelArena::~ModelArena() {
    while (blocks_) {
        Block* next = blocks_->next;
        if (!spareKeeperGone && blocks_->room <= kLargestBlock && blocks_->room > spareRoom) {
            KeepSpareTillThreadEnd();
            ::operator delete(spareBlock);
            spareBlock = blocks_;
            spareRoom = blocks_->room;
        } else {
            ::operator delete(blocks_);
        }
        blocks_ = next;
    }
}

void* ModelArena::TakeFromNewBlock(size_t size) {
    size_t room = std::max(next_, size);
    next_ = std::min(next_ * 2, kLargestBlock);
    Block* block;
    if (spareBlock && spareRoom >= room) {
        block = static_cast<Block*>(spareBlock);
        room = spareRoom;
        spareBlock = nullptr;
        spareRoom = 0;
    } else {
        block = static_cast<Block*>(::operator new(sizeof(Block) + room));
        block->room = room;
    }
    block->next = blocks_;
    blocks_ = block;
    data_ = reinterpret_cast<char*>(block + 1);
    size_ = room;
    used_ = size;
    return data_;
}

}  // namespace vesk::phrasio
