#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

// Sets the member `key` of a JSON object document to an unsigned number, adding it at the end
// when missing. Does nothing when the document is not an object.
void SetJSONUintVal(JsonDocument& document, const char* key, uint32_t value);
// The same for a string member.
void SetJSONString(JsonDocument& document, const char* key, const std::string& value);
// The boolean member `key` of an object; `defaultValue` when missing or not a boolean.
bool ParseJSONBool(const rapidjson::Value& object, const char* key, bool defaultValue = false);
// The JSON reader's English text for a parse error ("Unknown error." beyond its list).
std::string JSONParseErrorText(rapidjson::ParseErrorCode code);
// The document as text in the pretty form (four spaces per level).
std::string WritePrettyJSON(const rapidjson::Value& value);
// The value as compact JSON text.
std::string WriteCompactJSON(const rapidjson::Value& value);
// Appends `text` as a JSON string literal that every JSON reader gives back as the same text.
// Well-formed UTF-8 is kept as it is; an ill-formed part becomes U+FFFD, so the literal is
// always valid UTF-8.
void AppendJSONString(std::string& out, std::string_view text);
// The size of `text` as a JSON string literal, quotes included.
size_t JSONStringSize(std::string_view text);
// Writes `text` as a JSON string literal at `at`, which has room for JSONStringSize(text)
// bytes; returns the end of what was written.
char* WriteJSONString(char* at, std::string_view text);
// `text` as a JSON string literal.
std::string QuoteJSONString(std::string_view text);

}  // namespace vesk::phrasio
