// Pattern files are outside input: any text must load or give a load error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phrasio/pattern/PatternFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // an empty text means "read the file" to the loader
    auto pattern = vesk::phrasio::PatternFile::LoadFromString(
        std::string(reinterpret_cast<const char*>(data), size), "/nonexistent/fuzz.patternxml",
        "fuzz");
    if (pattern) pattern->GetDialogCatIds();
    return 0;
}
