// Feeds arbitrary bytes to the VOC parser, then checks that a writer keeping only the file's text
// makes the same text, and that what it built survives a save and a load of the dialog metadata
// file unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "metadata/ParseVocFile.h"
#include "phrasio/Log.h"
#include "phrasio/Utf8.h"
#include "phrasio/metadata/DialogMetadataReader.h"
#include "phrasio/metadata/DialogMetadataWriter.h"

using namespace vesk::phrasio;

namespace {

std::string MetadataPath() {
    static const std::string path = [] {
        char dir[] = "/tmp/voc-fuzz-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        return std::string(dir) + "/metadata/fuzz.dtag/en.json";
    }();
    return path;
}

// Text that is not UTF-8 is written with U+FFFD in place of each ill-formed part: what is read
// back is that valid form.
DialogMetadataSemanticValue ValidForm(const DialogMetadataSemanticValue& value) {
    DialogMetadataSemanticValue valid{
        ToValidUtf8(value.semanticConcept), ToValidUtf8(value.value), {}};
    for (const auto& phrase : value.phrases) {
        DialogMetadataPhrase copy;
        copy.text = ToValidUtf8(phrase.text);
        for (const auto& [name, feature] : phrase.features) {
            copy.features.Set(ToValidUtf8(name), ToValidUtf8(feature));
        }
        valid.phrases.push_back(std::move(copy));
    }
    return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    MetadataOptions options;
    options.mIgnoreIncludes = (data[0] & 1) != 0;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    // Includes resolve against a directory that does not exist, so no real file is read.
    DialogMetadataWriter writer;
    ParsedVocPaths parsed;
    ParseVocStream(input, "/nonexistent-voc-fuzz/fuzz.voc", writer, parsed, "en", options);
    for (const auto& value : writer.GetSemanticValues()) {
        if (value.semanticConcept != "fuzz") std::abort();
    }

    // A writer that keeps only the file's text, as the write command uses it, makes the same text.
    DialogMetadataWriter textOnly;
    textOnly.SetKeepsValues(false);
    ParsedVocPaths parsedAgain;
    std::istringstream again(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    ParseVocStream(again, "/nonexistent-voc-fuzz/fuzz.voc", textOnly, parsedAgain, "en", options);
    if (textOnly.Serialize() != writer.Serialize()) std::abort();

    const std::string path = MetadataPath();
    if (!writer.Save(path)) std::abort();
    DialogMetadataReader reader;
    if (!reader.Load("fuzz", path)) std::abort();
    for (const auto& expected : writer.GetSemanticValues()) {
        const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
        if (!value || !(*value == ValidForm(expected))) std::abort();
    }
    if (reader.GetNextSemanticValue()) std::abort();
    return 0;
}
