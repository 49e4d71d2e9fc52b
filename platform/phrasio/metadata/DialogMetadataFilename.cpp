#include "phrasio/metadata/DialogMetadataFilename.h"

namespace vesk::phrasio {

std::string GetDialogMetadataFilename(const std::string& category, const std::string& locale) {
    return std::string(kDialogMetadataDir) + "/" + category + ".dtag/" + locale + ".json";
}

}  // namespace vesk::phrasio
