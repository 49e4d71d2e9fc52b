// Any bytes as the diagnostics host's request file: an answer or a clear error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ParameterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto requests = diagnosticshost::parseRequests(
        std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!requests && error.empty()) __builtin_trap();
    return 0;
}
