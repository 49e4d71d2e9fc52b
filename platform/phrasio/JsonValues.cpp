#include "phrasio/JsonValues.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstring>

namespace vesk::phrasio {

namespace {

template <typename Make>
void SetMember(rapidjson::Document& document, const char* key, Make make) {
    if (!document.IsObject()) return;
    auto& allocator = document.GetAllocator();
    auto member = document.FindMember(key);
    if (member != document.MemberEnd()) {
        member->value = make(allocator);
        return;
    }
    document.AddMember(rapidjson::Value(key, allocator), make(allocator), allocator);
}

}  // namespace

void SetJSONUintVal(rapidjson::Document& document, const char* key, uint32_t value) {
    SetMember(document, key, [value](auto&) { return rapidjson::Value(value); });
}

void SetJSONString(rapidjson::Document& document, const char* key, const std::string& value) {
    SetMember(document, key, [&value](auto& allocator) {
        return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()),
                                allocator);
    });
}

bool ParseJSONBool(const rapidjson::Value& object, const char* key, bool defaultValue) {
    if (!object.IsObject()) return defaultValue;
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsBool()) return defaultValue;
    return member->value.GetBool();
}

std::string JSONParseErrorText(rapidjson::ParseErrorCode code) {
    return rapidjson::GetParseError_En(code);
}

std::string WritePrettyJSON(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WriteCompactJSON(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// How a byte stands in a JSON string: 0 as itself, 'u' as a backslash, "u00" and two hex digits,
// any other letter as a backslash and that letter.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> table{};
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
    size_t size = text.size() + 2;
    for (const char c : text) {
        const char escape = kEscape[static_cast<unsigned char>(c)];
        if (escape) size += escape == 'u' ? 5 : 1;
    }
    return size;
}

char* WriteJSONString(char* at, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *at++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
    out.resize(start + JSONStringSize(text));
    WriteJSONString(out.data() + start, text);
}

std::string QuoteJSONString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJSONString(out, text);
    return out;
}

}  // namespace vesk::phrasio
