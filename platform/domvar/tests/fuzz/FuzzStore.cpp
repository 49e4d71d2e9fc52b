// The home store parser on arbitrary bytes: a store or a clear error, and what it writes parses
// back to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "domvar/DomvarStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKErrorPtr error;
    auto state = domvar::parseStore(reinterpret_cast<const char*>(data), size, &error);
    if (!state) {
        if (!error) std::abort();
        return 0;
    }
    auto text = domvar::serializeStore(*state, false);
    auto again = domvar::parseStore(text.data(), text.size(), &error);
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
