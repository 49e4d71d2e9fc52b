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

}  // namespace vesk::phrasio
