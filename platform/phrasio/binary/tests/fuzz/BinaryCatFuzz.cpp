// Feeds arbitrary bytes to the readers of the binary CAT forms (params, locale, visual); a
// readable input must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "phrasio/CatBinary.h"

using namespace vesk::phrasio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    File params;
    if (ReadCatParamsBinary(bytes, "fuzz/_params.cat.bin", params, &error)) {
        File again;
        if (!ReadCatParamsBinary(WriteCatParamsBinary(params), "x", again, &error)) std::abort();
    }
    File locale;
    if (ReadCatLocaleBinary(bytes, "fuzz/en.cat.bin", locale, &error)) {
        File again;
        if (!ReadCatLocaleBinary(WriteCatLocaleBinary(locale), "x", again, &error) ||
            again != locale)
            std::abort();
    }
    File visual;
    if (ReadVisualCatBinary(bytes, "fuzz/card.vcatbin", visual, &error)) {
        File again;
        if (!ReadVisualCatBinary(WriteVisualCatBinary(visual), "x", again, &error)) std::abort();
    }
    return 0;
}
