/*
 * Finds and repairs ill-formed UTF-8. The search classifies one sequence at a time and stops at
 * the first that fails; only at such a place does the length of an ill-formed part have a meaning.
 * Repair alternates the two, copying the good stretch before each bad offset and skipping the bad
 * part at it, until the search finds nothing more.
 */
#include "phrasio/Utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk::phrasio {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

size_t Utf8IllFormedLength(std::string_view text) {
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t expected = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    // The chain above gives leads from 0xF5 on the length 3, as they pass the 0xE0 test, though
    // none of them can start a sequence.
    if (lead > 0xF4) expected = 1;
    size_t length = 1;
    while (length < expected && length < text.size()) {
        const auto byte = static_cast<uint8_t>(text[length]);
        uint8_t low = 0x80, high = 0xBF;
        if (length == 1) {
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The byte that breaks the sequence stays out of the part: E2 82 41 gives 2, so the letter
        // A survives a repair, and ED A0 80 gives 1.
        if (byte < low || byte > high) break;
        ++length;
    }
    return length;
}

size_t Utf8SequenceLength(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t left = text.size();
    const uint8_t lead = p[0];
    if (lead < 0x80) return 1;
    auto continuation = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        const uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

size_t FindInvalidUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (at + 8 <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (word & 0x8080808080808080ull) break;
            at += 8;
        }
        if (at == text.size()) break;
        // Reached with a non-ASCII byte up to seven places ahead, or with a tail shorter than a
        // word; ASCII goes by singly until then.
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(text.substr(at));
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

std::string ToValidUtf8(std::string_view text) {
    size_t bad = FindInvalidUtf8(text);
    if (bad == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t at = 0;
    while (bad != std::string_view::npos) {
        out.append(text.substr(at, bad - at));
        out.append(kReplacement);
        // The part is at least one byte long, so the loop advances. The next search counts from
        // this new start, hence the sum below.
        at = bad + Utf8IllFormedLength(text.substr(bad));
        const size_t next = FindInvalidUtf8(text.substr(at));
        bad = next == std::string_view::npos ? next : at + next;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace vesk::phrasio
