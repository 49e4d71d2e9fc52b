#pragma once

#include <string>

#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

// The string member `key` of a JSON object; empty when the value is not an object, the member
// is missing or it is not a string.
std::string ParseJSONString(const rapidjson::Value& object, const char* key);

}  // namespace vesk::phrasio
