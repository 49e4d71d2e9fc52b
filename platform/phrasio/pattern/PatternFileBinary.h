#pragma once

#include <memory>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/pattern/PatternFile.h"

namespace vesk::phrasio {

// The binary form of a pattern file ("<id>.patternbin"): the pattern's type, declared id and
// groups with their dialog and visual references.

std::string PatternToBinary(const PatternFile& pattern);
// The pattern held by the bytes; none (and the reason in `error`) when they are not a valid
// binary pattern.
std::shared_ptr<PatternFile> ReadPatternBinary(const std::string& data, const std::string& path,
                                               std::string* error);

// Loads a pattern file of either form; none when the file does not exist, cannot be read or
// (XML) could not be parsed.
std::shared_ptr<PatternFile> LoadPatternFile(Context& context, const std::string& path);
// Writes the pattern in the form the path's extension names (".patternxml" or ".patternbin"),
// replacing the file atomically.
bool SavePatternFile(const PatternFile& pattern, const std::string& path);

}  // namespace vesk::phrasio
