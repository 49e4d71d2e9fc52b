// Fuzzes the patch reader: the input is the patch, the old file a fixed buffer, and the new file
// an in-memory buffer bounded by the output limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BinaryPatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> oldFile(4096, 0x5a);
    constexpr size_t kCapacity = 1 << 20;
    std::vector<uint8_t> output;
    auto readFrom = [](const uint8_t* source, size_t sourceSize, void* buffer, size_t length,
                       off_t offset) -> ssize_t {
        if (offset < 0) return -1;
        if (size_t(offset) >= sourceSize) return 0;
        size_t n = std::min(length, sourceSize - size_t(offset));
        memcpy(buffer, source + offset, n);
        return ssize_t(n);
    };
    auto oldReader = [&](int, void* b, size_t n, off_t o) {
        return readFrom(oldFile.data(), oldFile.size(), b, n, o);
    };
    auto patchReader = [&](int, void* b, size_t n, off_t o) {
        return readFrom(data, size, b, n, o);
    };
    auto writer = [&](int, void* b, size_t n, off_t o) -> ssize_t {
        // The engine ends at most one tuple past the new size, itself within the capacity.
        if (o < 0 || size_t(o) + n > 3 * kCapacity) __builtin_trap();
        if (output.size() < size_t(o) + n) output.resize(size_t(o) + n);
        memcpy(output.data() + o, b, n);
        return ssize_t(n);
    };
    patchFile(oldReader, patchReader, writer, ZTPatchLimits{size, kCapacity, std::nullopt});
    return 0;
}
