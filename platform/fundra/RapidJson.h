#pragma once

// The RapidJSON types to parse and write JSON with. Include this header instead of RapidJSON's
// own and use these names: their stacks (of the parser, the writers and the string buffer)
// compute their free room without pointer arithmetic on a stack not yet allocated, which the
// library's own stack does on its first push (an offset applied to a null pointer).
#include <rapidjson/allocators.h>
#include <rapidjson/internal/stack.h>

#include <cstddef>
#include <utility>

// The allocator of the stacks below: the C allocator under a type of its own, so that the
// stack specialised for it serves exactly the types declared in this header.
class FKJsonStackAllocator : public rapidjson::CrtAllocator {};

namespace rapidjson::internal {

// The same contract as the library's stack (room taken lazily on the first push, growing by
// half), written so that an empty stack with no memory yet is handled without forming a
// pointer from null.
template <>
class Stack<FKJsonStackAllocator> {
    using Allocator = FKJsonStackAllocator;

  public:
    Stack(Allocator* allocator, size_t stackCapacity)
        : allocator_(allocator), initialCapacity_(stackCapacity) {}
    Stack(Stack&& other) noexcept { Swap(other); }
    Stack& operator=(Stack&& other) noexcept {
        if (&other != this) {
            Destroy();
            allocator_ = nullptr;
            size_ = capacity_ = initialCapacity_ = 0;
            Swap(other);
        }
        return *this;
    }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { Destroy(); }

    void Swap(Stack& other) noexcept {
        std::swap(allocator_, other.allocator_);
        std::swap(ownAllocator_, other.ownAllocator_);
        std::swap(stack_, other.stack_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(initialCapacity_, other.initialCapacity_);
    }

    void Clear() { size_ = 0; }
    void ShrinkToFit() {
        if (size_ == 0) {
            Allocator::Free(stack_);
            stack_ = nullptr;
            capacity_ = 0;
        } else {
            Resize(size_);
        }
    }

    template <typename T>
    void Reserve(size_t count = 1) {
        if (capacity_ - size_ < sizeof(T) * count) Expand(sizeof(T) * count);
    }
    template <typename T>
    T* Push(size_t count = 1) {
        Reserve<T>(count);
        return PushUnsafe<T>(count);
    }
    template <typename T>
    T* PushUnsafe(size_t count = 1) {
        RAPIDJSON_ASSERT(capacity_ - size_ >= sizeof(T) * count);
        T* at = reinterpret_cast<T*>(stack_ + size_);
        size_ += sizeof(T) * count;
        return at;
    }
    template <typename T>
    T* Pop(size_t count) {
        RAPIDJSON_ASSERT(size_ >= sizeof(T) * count);
        size_ -= sizeof(T) * count;
        return reinterpret_cast<T*>(stack_ + size_);
    }
    template <typename T>
    T* Top() {
        RAPIDJSON_ASSERT(size_ >= sizeof(T));
        return reinterpret_cast<T*>(stack_ + size_ - sizeof(T));
    }
    template <typename T>
    const T* Top() const {
        RAPIDJSON_ASSERT(size_ >= sizeof(T));
        return reinterpret_cast<const T*>(stack_ + size_ - sizeof(T));
    }
    template <typename T>
    T* End() {
        return stack_ ? reinterpret_cast<T*>(stack_ + size_) : nullptr;
    }
    template <typename T>
    const T* End() const {
        return stack_ ? reinterpret_cast<const T*>(stack_ + size_) : nullptr;
    }
    template <typename T>
    T* Bottom() {
        return reinterpret_cast<T*>(stack_);
    }
    template <typename T>
    const T* Bottom() const {
        return reinterpret_cast<const T*>(stack_);
    }

    bool HasAllocator() const { return allocator_ != nullptr; }
    Allocator& GetAllocator() {
        RAPIDJSON_ASSERT(allocator_);
        return *allocator_;
    }
    bool Empty() const { return size_ == 0; }
    size_t GetSize() const { return size_; }
    size_t GetCapacity() const { return capacity_; }

  private:
    void Expand(size_t more) {
        size_t capacity = stack_ ? capacity_ + (capacity_ + 1) / 2 : initialCapacity_;
        if (capacity < size_ + more) capacity = size_ + more;
        if (!allocator_) allocator_ = ownAllocator_ = RAPIDJSON_NEW(Allocator)();
        Resize(capacity);
    }
    void Resize(size_t capacity) {
        stack_ = static_cast<char*>(allocator_->Realloc(stack_, capacity_, capacity));
        capacity_ = capacity;
    }
    void Destroy() {
        Allocator::Free(stack_);
        RAPIDJSON_DELETE(ownAllocator_);
        stack_ = nullptr;
        ownAllocator_ = nullptr;
    }

    Allocator* allocator_ = nullptr;
    Allocator* ownAllocator_ = nullptr;
    char* stack_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t initialCapacity_ = 0;
};

}  // namespace rapidjson::internal

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using FKJsonDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               FKJsonStackAllocator>;
using FKJsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, FKJsonStackAllocator>;
template <class Stream>
using FKJsonWriter =
    rapidjson::Writer<Stream, rapidjson::UTF8<>, rapidjson::UTF8<>, FKJsonStackAllocator>;
template <class Stream>
using FKJsonPrettyWriter =
    rapidjson::PrettyWriter<Stream, rapidjson::UTF8<>, rapidjson::UTF8<>, FKJsonStackAllocator>;
