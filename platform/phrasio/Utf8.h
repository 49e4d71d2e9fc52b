#pragma once

#include <cstddef>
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
    // Short ASCII texts, the most common, are told without a call.
    if (text.size() > 16) return FindInvalidUtf8(text) == text.npos;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return FindInvalidUtf8(text) == text.npos;
    }
    return true;
}
// The text with each ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart,
// as Unicode recommends); valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

}  // namespace vesk::phrasio
