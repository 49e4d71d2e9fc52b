// Feeds arbitrary bytes to the readers of the binary type-schema, pattern-schema and pattern
// forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phrasio/TypeSchemaBinary.h"
#include "phrasio/pattern/PatternFileBinary.h"
#include "phrasio/binary/PatternSchemaBinary.h"

using namespace vesk::phrasio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    ReadTypeSchemaBinary(bytes, "fuzz.catschema.bin", &error);
    if (auto schema = ReadPatternSchemaBinary(bytes, "fuzz.patternschema.bin", &error)) {
        PatternSchemaToYaml(*schema);
    }
    ReadPatternBinary(bytes, "fuzz.patternbin", &error);
    return 0;
}
