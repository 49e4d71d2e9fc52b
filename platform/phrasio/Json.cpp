/*
 * Reads a string member without raising errors; the length is passed along, so text with embedded
 * null characters stays whole.
 */
#include "phrasio/Json.h"

namespace vesk::phrasio {

std::string ParseJSONString(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return {};
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) return {};
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace vesk::phrasio
