#pragma once

#include <string>

namespace vesk::phrasio {

// The directory of every category's metadata, relative to a template root.
inline constexpr const char* kDialogMetadataDir = "metadata";

// The path of a category's metadata file for one locale, relative to a template root:
// "metadata/<category>.dtag/<locale>.json". All files of one category share one directory.
std::string GetDialogMetadataFilename(const std::string& category, const std::string& locale);

}  // namespace vesk::phrasio
