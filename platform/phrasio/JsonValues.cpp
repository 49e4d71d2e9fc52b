/*
 * Sets and reads members of JSON documents, writes documents as text, and quotes plain strings
 * without building a document. Quoting takes two passes: JSONStringSize computes the exact length
 * and WriteJSONString fills it. Both walk the text by the same rules and share kEscape, so a
 * change to one pass needs the same change in the other, or the writer leaves its buffer.
 */
#include "phrasio/JsonValues.h"

#include <array>
#include <cstring>

#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

namespace {

// Replaces the member in place, which keeps its position, or adds it at the end. `make` gets the
// document's allocator so that the new value's memory belongs to the document. A document that is
// not an object stays unchanged.
template <typename Make>
void SetMember(JsonDocument& document, const char* key, Make make) {
    if (!document.IsObject()) return;
    auto& allocator = document.GetAllocator();
    auto member = document.FindMember(key);
    if (member != document.MemberEnd()) {
        member->value = make(allocator);
        return;
    }
    // The key is copied too, so the caller's text may go away afterwards.
    document.AddMember(rapidjson::Value(key, allocator), make(allocator), allocator);
}

}  // namespace

void SetJSONUintVal(JsonDocument& document, const char* key, uint32_t value) {
    SetMember(document, key, [value](auto&) { return rapidjson::Value(value); });
}

void SetJSONString(JsonDocument& document, const char* key, const std::string& value) {
    SetMember(document, key, [&value](auto& allocator) {
        return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()),
                                allocator);
    });
}

bool ParseJSONBool(const rapidjson::Value& object, const char* key, bool defaultValue) {
    if (!object.IsObject()) return defaultValue;
    auto member = object.FindMember(key);
    // No conversion takes place: a member holding 1 or "true" gives the default.
    if (member == object.MemberEnd() || !member->value.IsBool()) return defaultValue;
    return member->value.GetBool();
}

std::string JSONParseErrorText(rapidjson::ParseErrorCode code) {
    return rapidjson::GetParseError_En(code);
}

std::string WritePrettyJSON(const rapidjson::Value& value) {
    JsonStringBuffer buffer;
    JsonPrettyWriter<JsonStringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WriteCompactJSON(const rapidjson::Value& value) {
    JsonStringBuffer buffer;
    JsonWriter<JsonStringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// How a byte stands in a JSON string: 0 as itself, 'u' as a backslash, "u00" and two hex digits,
// any other letter as a backslash and that letter.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> table{};
    // All control characters first get the long form, then those with a short escape overwrite it,
    // so this loop must come first.
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

}  // namespace

size_t JSONStringSize(std::string_view text) {
    // Starts with the text and its two quotes, then adds what each escape costs. For the three
    // characters a, a double quote and the control byte 1: 3 + 2, 1 more for the quote and 5 more
    // for the control byte make 11.
    size_t size = text.size() + 2;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const size_t length = Utf8SequenceLength(text.substr(i));
            if (length) {
                i += length;
            } else {
                // The ill-formed part becomes the three bytes of U+FFFD.
                const size_t bad = Utf8IllFormedLength(text.substr(i));
                // A single bad byte makes the result two bytes longer.
                size = size - bad + 3;
                i += bad;
            }
            continue;
        }
        const char escape = kEscape[byte];
        if (escape) size += escape == 'u' ? 5 : 1;
        ++i;
    }
    return size;
}

// Writes without a bound, so `at` must have room for JSONStringSize(text) bytes. Returns the
// position just after the closing quote and adds no terminating null.
char* WriteJSONString(char* at, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *at++ = '"';
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = Utf8SequenceLength(text.substr(i));
            if (length) {
                // A well-formed sequence is copied unchanged, not escaped.
                std::memcpy(at, text.data() + i, length);
                at += length;
                i += length;
            } else {
                std::memcpy(at, "\xEF\xBF\xBD", 3);
                at += 3;
                i += Utf8IllFormedLength(text.substr(i));
            }
            continue;
        }
        ++i;
        const char escape = kEscape[byte];
        if (!escape) {
            *at++ = c;
        } else if (escape != 'u') {
            *at++ = '\\';
            *at++ = escape;
        } else {
            std::memcpy(at, "\\u00", 4);
            at[4] = kHex[byte >> 4];
            at[5] = kHex[byte & 0xf];
            at += 6;
        }
    }
    *at++ = '"';
    return at;
}

void AppendJSONString(std::string& out, std::string_view text) {
    const size_t start = out.size();
    // Grows once to the exact size. `text` must not point into `out`, because the resize may move
    // that memory.
    out.resize(start + JSONStringSize(text));
    WriteJSONString(out.data() + start, text);
}

std::string QuoteJSONString(std::string_view text) {
    std::string out;
    // Enough when nothing needs escaping; otherwise AppendJSONString grows it.
    out.reserve(text.size() + 2);
    AppendJSONString(out, text);
    return out;
}

}  // namespace vesk::phrasio
