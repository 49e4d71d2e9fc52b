#pragma once

#include <string>
#include <vector>

#include "phrasio/UpdatableDir.h"

namespace vesk::phrasio {

// The layout of a template root:
//
//   <root>/dialog/<CAT id>.cat/_params.cat.xml     parameters of a dialog CAT (or .bin)
//   <root>/dialog/<CAT id>.cat/<locale>.cat.xml    one file per locale (or .bin)
//   <root>/visual/<visual CAT id>.vcatxml          a visual CAT
//   <root>/pattern/<pattern id>.patternxml         a pattern
//   <root>/schema/, <root>/metadata/               schemas and dialog metadata
//
// An id is used unchanged as a file name: it may hold "#" (a namespace separator by
// convention, as in "weather#forecast"), but no "/", "\", control characters or NUL, is not
// "." or "..", and is at most kMaxIdLength bytes. Functions that make paths from ids give an
// empty path for an id that breaks these rules.

inline constexpr size_t kMaxIdLength = 255;
inline constexpr const char* kParamsFileXml = "_params.cat.xml";
inline constexpr const char* kParamsFileBinary = "_params.cat.bin";

bool IsValidTemplateId(const std::string& id);
// A locale is letters and digits in parts joined by "_" or "-" ("en", "en_GB", "zh-Hant-TW").
bool IsValidLocale(const std::string& locale);

// The template roots to search for one root given by the user: the root itself.
std::vector<UpdatableDir> GetTemplateDirs(const std::string& templateRoot, bool updatable);

// "dialog/<id>.cat", relative to a template root.
std::string CatIdToPath(const std::string& catId);
// The CAT id of a CAT directory, or of a file inside one ("…/dialog/a#b.cat/en.cat.xml" gives
// "a#b"); empty when the path names no CAT directory.
std::string CatPathToId(const std::string& path);
// "visual/<id>" followed by `extension` (for example ".vcatxml"), relative to a template root.
std::string VisualCatIdToPath(const std::string& visualCatId, const std::string& extension = {});
// "pattern/<id>" followed by `extension` (for example ".patternxml").
std::string PatternIdToPath(const std::string& patternId, const std::string& extension = {});

// Locales of a CAT directory (from "<locale>.cat.xml" and "<locale>.cat.bin"), sorted, each once.
std::vector<std::string> GetCatLocales(const std::string& catDir);
// The locale of a locale file path ("…/en_GB.cat.xml" gives "en_GB"); empty when it is none.
std::string CatLocalePathToLocale(const std::string& path);
// The language part of a locale: "en_GB" and "en-GB" give "en"; "en" gives "en".
std::string GetLocaleLanguage(const std::string& locale);
// The country part of a locale: the text after the last "_" or "-"; empty without one.
std::string GetLocaleCountry(const std::string& locale);

// The parameters file of a CAT in the first template root that has the CAT (XML before
// binary); empty when none has one.
std::string FindParamsFile(const std::vector<UpdatableDir>& dirs, const std::string& catId);
// The locale file of a CAT for the first locale of the list that has one, trying each locale
// itself and then its language ("en_GB", then "en"), root by root; empty when none.
std::string FindLocaleFile(const std::vector<UpdatableDir>& dirs, const std::string& catId,
                           const std::vector<std::string>& locales);
// The CAT directory in the first root that has it; empty when none.
std::string FindCatDir(const std::vector<UpdatableDir>& dirs, const std::string& catId);
// The visual CAT file (".vcatxml" before ".vcatbin") in the first root that has it; empty when
// none.
std::string FindVisualFile(const std::vector<UpdatableDir>& dirs, const std::string& visualCatId);

}  // namespace vesk::phrasio
