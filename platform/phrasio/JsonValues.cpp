#include "phrasio/JsonValues.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

void AppendJSONString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, at - run);
        run = at + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string QuoteJSONString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJSONString(out, text);
    return out;
}

}  // namespace vesk::phrasio
