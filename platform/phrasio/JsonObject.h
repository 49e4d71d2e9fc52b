#pragma once

#include <map>
#include <memory>
#include <string>

#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

// A JSON value that owns its memory.
using JSONValue = std::shared_ptr<JsonDocument>;
// The members of a JSON object by name, in name order.
using JSONObj = std::map<std::string, JSONValue>;

JSONValue CreateJSONStringVal(const std::string& text);
// An object value holding a copy of every member.
JSONValue CreateJSONObjectVal(const JSONObj& members);
// The members of the JSON object text; false (and `members` empty) when the text is not a JSON
// object.
bool ConvertJSONToJSONObj(const std::string& text, JSONObj& members);
// The member map as JSON object text, in the pretty form (four spaces per level).
std::string ConstructJSONString(const JSONObj& members);

// The value itself when it is an array (object); null otherwise or for a null pointer.
const rapidjson::Value* GetJSONArrayVal(const rapidjson::Value* value);
const rapidjson::Value* GetJSONObjectVal(const rapidjson::Value* value);
// The string member `key` of an object; `found` tells whether there was one.
std::string GetJSONStringVal(const rapidjson::Value* object, const char* key,
                             bool* found = nullptr);

}  // namespace vesk::phrasio
