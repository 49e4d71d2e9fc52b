/*
 * Converts between JSON text and a map of separately owned values, and reads members from parsed
 * JSON. Each value in the map is a document with its own allocator, so moving a value into or out
 * of another document means a deep copy, never a shared pointer into foreign memory.
 */
#include "phrasio/JsonObject.h"

#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

JSONValue CreateJSONStringVal(const std::string& text) {
    auto value = std::make_shared<JsonDocument>();
    // Giving the allocator makes the document copy the text, so the value does not depend on the
    // argument's lifetime.
    value->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                     value->GetAllocator());
    return value;
}

JSONValue CreateJSONObjectVal(const JSONObj& members) {
    auto value = std::make_shared<JsonDocument>();
    value->SetObject();
    auto& allocator = value->GetAllocator();
    for (const auto& [name, member] : members) {
        rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
        rapidjson::Value copy;
        // A null pointer leaves `copy` as it was constructed, which is JSON null;
        // ConstructJSONString writes null for it likewise.
        if (member) copy.CopyFrom(*member, allocator);
        value->AddMember(key, copy, allocator);
    }
    return value;
}

bool ConvertJSONToJSONObj(const std::string& text, JSONObj& members) {
    members.clear();
    JsonDocument document;
    // Parsing stops after the first complete value, so text behind it is ignored: {"a":1} followed
    // by other words still gives the member "a".
    document.Parse<rapidjson::kParseStopWhenDoneFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    const JsonDocument& object = document;
    for (const auto& member : object.GetObject()) {
        auto value = std::make_shared<JsonDocument>();
        // The parsed document ends with this function, so each member is copied into a document of
        // its own.
        value->CopyFrom(member.value, value->GetAllocator());
        // When a name occurs twice in the text, the last value wins.
        members[std::string(member.name.GetString(), member.name.GetStringLength())] = value;
    }
    return true;
}

std::string ConstructJSONString(const JSONObj& members) {
    JsonStringBuffer buffer;
    JsonPrettyWriter<JsonStringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    for (const auto& [name, member] : members) {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        if (member) {
            member->Accept(writer);
        } else {
            writer.Null();
        }
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value* GetJSONArrayVal(const rapidjson::Value* value) {
    return value && value->IsArray() ? value : nullptr;
}

const rapidjson::Value* GetJSONObjectVal(const rapidjson::Value* value) {
    return value && value->IsObject() ? value : nullptr;
}

std::string GetJSONStringVal(const rapidjson::Value* object, const char* key, bool* found) {
    // Set before any return, so `found` tells a missing or non-string member from one that is an
    // empty string.
    if (found) *found = false;
    if (!object || !object->IsObject()) return {};
    auto member = object->FindMember(key);
    if (member == object->MemberEnd() || !member->value.IsString()) return {};
    if (found) *found = true;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace vesk::phrasio
