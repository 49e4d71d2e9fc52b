#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vesk::phrasio {

// The length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when it does
// not start with one: overlong forms, surrogates, code points beyond U+10FFFF, stray
// continuation bytes and cut sequences are all refused. `text` must not be empty.
size_t Utf8SequenceLength(std::string_view text);
// How many bytes starting `text` (which does not start with a well-formed sequence) make one
// ill-formed part: the lead byte and the continuation bytes that could still have completed it.
size_t Utf8IllFormedLength(std::string_view text);
// The offset of the first byte that does not begin a well-formed sequence; npos when the whole
// text is valid UTF-8.
size_t FindInvalidUtf8(std::string_view text);
inline bool IsValidUtf8(std::string_view text) {
    // Short ASCII texts, the most common, are told without a call, from two words that overlap
    // (or the bytes of a text of less than a word).
    const size_t size = text.size();
    if (size > 16) return FindInvalidUtf8(text) == text.npos;
    uint64_t bits = 0;
    if (size >= 8) {
        uint64_t last;
        std::memcpy(&bits, text.data(), 8);
        std::memcpy(&last, text.data() + size - 8, 8);
        bits |= last;
    } else {
        for (const char c : text) bits |= static_cast<unsigned char>(c);
    }
    return (bits & 0x8080808080808080ull) == 0 || FindInvalidUtf8(text) == text.npos;
}
// The text with each ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart,
// as Unicode recommends); valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

}  // namespace vesk::phrasio
