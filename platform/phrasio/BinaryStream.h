#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "phrasio/Utf8.h"

namespace vesk::phrasio {

// The container of every binary template form: a 4-byte magic "PHBN", a 16-bit format
// version, a one-byte kind, then the body. Numbers are little-endian; texts and lists carry a
// 32-bit length. Readers refuse anything that does not fit in what is left of the input, so a
// damaged or hostile file ends in a clear error, never in an overrun.
//
// Version 2 stores the conditions of CATs parsed, after their text (Condition::WriteParsed);
// version 1 stored the text alone. Writers write the current version; readers read both, so
// files of version 1 still load, and saving them again (conversion, upgrade) writes version 2.
inline constexpr char kBinaryMagic[4] = {'P', 'H', 'B', 'N'};
inline constexpr uint16_t kBinaryFormatVersion = 2;
inline constexpr uint16_t kOldestBinaryFormatVersion = 1;
// Largest binary template file read.
inline constexpr uint64_t kMaxBinaryFileSize = 32 * 1024 * 1024;
// Deepest nesting of groups and elements read.
inline constexpr int kMaxBinaryDepth = 128;

enum class BinaryKind : uint8_t {
    CatParams = 1,
    CatLocale = 2,
    VisualCat = 3,
    TypeSchema = 4,
    PatternSchema = 5,
    Pattern = 6,
};

class BinaryWriter {
  public:
    explicit BinaryWriter(BinaryKind kind);

    void U8(uint8_t value) { data_.push_back(static_cast<char>(value)); }
    void U32(uint32_t value);
    void U64(uint64_t value) {
        U32(static_cast<uint32_t>(value));
        U32(static_cast<uint32_t>(value >> 32));
    }
    void Bool(bool value) { U8(value ? 1 : 0); }
    void Text(std::string_view text);
    // A count of items that follow.
    void Count(size_t count) { U32(static_cast<uint32_t>(count)); }

    const std::string& Data() const { return data_; }

  private:
    std::string data_;
};

class BinaryReader {
  public:
    // Checks the header; Failed() is set when it is not one of `kind`.
    BinaryReader(std::string_view data, BinaryKind kind);

    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // Records the first problem; always false.
    bool Fail(const std::string& message);
    bool AtEnd() const { return offset_ == data_.size(); }
    // The format version of the file (one of the versions read).
    uint16_t Version() const { return version_; }

    // The readers below run for every field of a file: they stay inline, and only a failure
    // leaves the fast path.
    uint8_t U8() {
        if (!Need(1)) return 0;
        return static_cast<uint8_t>(data_[offset_++]);
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + offset_);
        offset_ += 4;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    uint64_t U64() {
        const uint32_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }
    bool Bool();
    std::string Text() {
        const uint32_t size = U32();
        if (!Need(size)) return {};
        const char* at = data_.data() + offset_;
        offset_ += size;
        if (!IsValidUtf8({at, size})) ++invalidUtf8Texts_;
        return std::string(at, size);
    }
    // A count of items, each taking at least `minItemSize` bytes of what is left.
    uint32_t Count(size_t minItemSize = 1) {
        const uint32_t count = U32();
        if (minItemSize == 0) minItemSize = 1;
        if (!Failed() && count <= (data_.size() - offset_) / minItemSize) return count;
        return CountFailed();
    }
    size_t Offset() const { return offset_; }
    // The size of the whole input.
    size_t Size() const { return data_.size(); }
    // The bytes read since `offset`.
    std::string_view Since(size_t offset) const { return data_.substr(offset, offset_ - offset); }
    // Steps over `bytes` when what follows is exactly them.
    bool SkipIfNext(std::string_view bytes) {
        if (!error_.empty() || data_.substr(offset_, bytes.size()) != bytes) return false;
        offset_ += bytes.size();
        return true;
    }
    // How many texts read so far were not valid UTF-8 (they are read as they are).
    size_t InvalidUtf8Texts() const { return invalidUtf8Texts_; }

  private:
    bool Need(size_t size) {
        if (size <= data_.size() - offset_ && error_.empty()) return true;
        return NeedFailed(size);
    }
    bool NeedFailed(size_t size);
    uint32_t CountFailed();

    std::string_view data_;
    size_t offset_ = 0;
    uint16_t version_ = 0;
    size_t invalidUtf8Texts_ = 0;
    std::string error_;
};

}  // namespace vesk::phrasio
