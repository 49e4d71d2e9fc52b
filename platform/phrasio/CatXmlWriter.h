#pragma once

#include <string>

#include "phrasio/File.h"

namespace vesk::phrasio {

// The XML forms of a loaded CAT, as the XML readers read them (docs/templates.md): reading the
// text back gives a File equal to `file`.
std::string CatParamsToXml(const File& file);
std::string CatLocaleToXml(const File& file);
std::string VisualCatToXml(const File& file);

}  // namespace vesk::phrasio
