// Pattern schemas are outside input: any text must end in a schema or in errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> errors;
    vesk::phrasio::ReadPatternSchemaYaml(std::string(reinterpret_cast<const char*>(data), size),
                                         "fuzz.patternschema", errors);
    return 0;
}
