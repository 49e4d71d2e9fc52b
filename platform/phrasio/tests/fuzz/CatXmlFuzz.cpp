// Feeds arbitrary bytes to the three CAT readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phrasio/CatXmlReader.h"
#include "phrasio/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    vesk::phrasio::XmlDocument document;
    std::string error;
    if (!document.LoadString(text, "fuzz.cat.xml", &error)) return 0;
    vesk::phrasio::File params;
    // Each reader gets the same parsed document and a fresh File of its own. The results are
    // ignored, so input that one reader refuses still reaches the next.
    vesk::phrasio::ReadCatParamsXml(document, params, &error);
    vesk::phrasio::File locale;
    vesk::phrasio::ReadCatLocaleXml(document, locale, &error);
    vesk::phrasio::File visual;
    vesk::phrasio::ReadVisualCatXml(document, visual, &error);
    return 0;
}
