#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace vesk::phrasio {

// Memory for the many small model objects one file's reader makes (chunks, dialogs, groups):
// taken from a few blocks instead of one allocation each, and given back all at once when the
// last object made in it is gone. Objects made with MakeShared are ordinary shared objects: they
// stay valid however long they are kept, and may be let go on any thread. An object kept alone
// keeps its arena's blocks (a few kilobytes for a file).
//
// An arena is made for one reader and held by it; objects are made on that reader's thread only.
//
// The thread that gives an arena back keeps its largest block for the next arena made on it (one
// block per thread, freed when the thread ends), so loading file after file on one thread takes
// no new block for each.
class ModelArena {
  public:
    // An arena whose first block holds `firstBlock` bytes, held by the caller until Release.
    static ModelArena* Create(size_t firstBlock) { return new ModelArena(firstBlock); }

    ModelArena(const ModelArena&) = delete;
    ModelArena& operator=(const ModelArena&) = delete;

    // Gives up the maker's hold: the arena and its blocks go with the last of its objects (at
    // once when it has none).
    void Release() { Drop(kMakerHold - made_); }

    template <typename T, typename... Args>
    std::shared_ptr<T> MakeShared(Args&&... args);

    // Room for one object of `size` bytes aligned to `align` (at most
    // alignof(std::max_align_t)), which holds the arena until it is given back.
    void* Take(size_t size, size_t align) {
        ++made_;
        const size_t at = (used_ + align - 1) & ~(align - 1);
        if (at + size > size_) return TakeFromNewBlock(size);
        used_ = at + size;
        return data_ + at;
    }
    // Gives back an object's room.
    void GiveBack() { Drop(1); }

  private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* next;
        size_t room;  // the bytes that follow the header
    };

    // The maker's hold counts for as many objects as it can ever make; an object taken adds
    // nothing to the count until the maker lets go (only the maker's thread takes, so that
    // count is a plain one), and each one given back, on any thread, takes one off.
    static constexpr size_t kMakerHold = size_t{1} << 62;

    explicit ModelArena(size_t firstBlock) : next_(firstBlock) {}
    ~ModelArena();
    void Drop(size_t count) {
        if (holds_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }
    void* TakeFromNewBlock(size_t size);

    std::atomic<size_t> holds_{kMakerHold};
    size_t made_ = 0;
    Block* blocks_ = nullptr;
    char* data_ = nullptr;  // of the newest block
    size_t used_ = 0;
    size_t size_ = 0;
    size_t next_;  // the size of the next block
};

// The allocator that shared objects of an arena carry.
template <typename T>
class ModelArenaAllocator {
  public:
    using value_type = T;

    explicit ModelArenaAllocator(ModelArena& arena) : arena_(&arena) {}
    template <typename U>
    ModelArenaAllocator(const ModelArenaAllocator<U>& other) : arena_(other.arena_) {}

    T* allocate(size_t count) {
        return static_cast<T*>(arena_->Take(count * sizeof(T), alignof(T)));
    }
    void deallocate(T*, size_t) noexcept { arena_->GiveBack(); }

    template <typename U>
    bool operator==(const ModelArenaAllocator<U>& other) const {
        return arena_ == other.arena_;
    }

  private:
    template <typename U>
    friend class ModelArenaAllocator;
    ModelArena* arena_;
};

template <typename T, typename... Args>
std::shared_ptr<T> ModelArena::MakeShared(Args&&... args) {
    return std::allocate_shared<T>(ModelArenaAllocator<T>(*this), std::forward<Args>(args)...);
}

}  // namespace vesk::phrasio
