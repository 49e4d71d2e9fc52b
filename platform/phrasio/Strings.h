#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::phrasio {

// ASCII lower-casing; other bytes stay as they are.
std::string StringToLower(std::string_view text);
// ASCII upper-casing; other bytes stay as they are.
std::string StringToUpper(std::string_view text);
bool StringContains(std::string_view text, std::string_view part);
bool StringStartsWith(std::string_view text, std::string_view prefix);
bool StringEndsWith(std::string_view text, std::string_view suffix);
std::string StringJoin(const std::vector<std::string>& parts, std::string_view separator);
// Splits at every occurrence of `separator`, keeping empty pieces ("a,,b" gives three).
// An empty text gives one empty piece; an empty separator gives the whole text.
std::vector<std::string> StringSplit(std::string_view text, std::string_view separator);
// Replaces every occurrence of `from` (which must not be empty) by `to`, left to right.
std::string StringReplace(std::string_view text, std::string_view from, std::string_view to);
// Strips every character of `characters` from both ends.
std::string StringTrim(std::string_view text, std::string_view characters = " \t\r\n");
std::string StringFromBool(bool value);
// "true", "yes", "on" and "1" in any letter case (around white space) are true; all else false.
bool StringToBool(std::string_view text);

}  // namespace vesk::phrasio
