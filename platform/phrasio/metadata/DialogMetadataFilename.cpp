/*
 * Joins the path from the two part functions, so all three agree: category "a" and locale "en"
 * give "metadata/a.dtag/en.json".
 */
#include "phrasio/metadata/DialogMetadataFilename.h"

namespace vesk::phrasio {

std::string GetDialogMetadataFilename(const std::string& category, const std::string& locale) {
    return GetDialogMetadataCategoryDir(category) + "/" + GetDialogMetadataLocaleFile(locale);
}

std::string GetDialogMetadataCategoryDir(const std::string& category) {
    return std::string(kDialogMetadataDir) + "/" + category + ".dtag";
}

std::string GetDialogMetadataLocaleFile(const std::string& locale) {
    return locale + ".json";
}

}  // namespace vesk::phrasio
