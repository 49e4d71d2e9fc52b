#pragma once

#include <string>

namespace vesk::phrasio {

// The directory of every category's metadata, relative to a template root.
inline constexpr const char* kDialogMetadataDir = "metadata";

// The path of a category's metadata file for one locale, relative to a template root:
// "metadata/<category>.dtag/<locale>.json". All files of one category share one directory.
std::string GetDialogMetadataFilename(const std::string& category, const std::string& locale);
// Its two parts: the category's directory "metadata/<category>.dtag" and the locale's file name
// "<locale>.json" in it.
std::string GetDialogMetadataCategoryDir(const std::string& category);
std::string GetDialogMetadataLocaleFile(const std::string& locale);

}  // namespace vesk::phrasio
