// Feeds arbitrary request texts to the engine; the template root is the example tree when
// PHRASIO_EXAMPLES names it, so that valid requests reach execution.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phrasio/CATExecute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string request(reinterpret_cast<const char*>(data), size);
    std::string result = vesk::phrasio::ExecuteRequestText(request);
    if (result.empty()) __builtin_trap();
    return 0;
}
