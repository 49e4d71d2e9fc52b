// Builds binary patches for tests: the header and three bzip2 regions, from explicit tuples or
// from a plain byte-wise difference of two buffers.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace patchtest {

using Bytes = std::vector<uint8_t>;

struct Tuple {
    uint64_t add;
    uint64_t extra;
    int64_t seek;
};

inline void putLE64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes bz2(const Bytes& in) {
    unsigned int length = unsigned(in.size() + in.size() / 100 + 600);
    Bytes out(length);
    Bytes copy = in;
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                 reinterpret_cast<char*>(copy.data()), unsigned(copy.size()), 9, 0,
                                 0) != BZ_OK) {
        return {};
    }
    out.resize(length);
    return out;
}

inline Bytes encodeTuples(const std::vector<Tuple>& tuples) {
    Bytes out;
    for (const auto& t : tuples) {
        putLE64(out, t.add);
        putLE64(out, t.extra);
        putLE64(out, t.seek < 0 ? (uint64_t(-t.seek) | (uint64_t(1) << 63)) : uint64_t(t.seek));
    }
    return out;
}

// A patch from raw (uncompressed) control bytes, diff and extra regions.
inline Bytes makePatchRaw(const Bytes& control, const Bytes& diff, const Bytes& extra,
                          uint64_t newSize) {
    Bytes c = bz2(control), d = bz2(diff), e = bz2(extra);
    Bytes out = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
    putLE64(out, c.size());
    putLE64(out, d.size());
    putLE64(out, newSize);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

inline Bytes makePatch(const std::vector<Tuple>& tuples, const Bytes& diff, const Bytes& extra,
                       uint64_t newSize) {
    return makePatchRaw(encodeTuples(tuples), diff, extra, newSize);
}

// One tuple: the common prefix as differences, the rest of the new file as extra bytes.
inline Bytes diffPatch(const Bytes& oldBytes, const Bytes& newBytes) {
    size_t common = std::min(oldBytes.size(), newBytes.size());
    Bytes diff(common);
    for (size_t i = 0; i < common; ++i) diff[i] = uint8_t(newBytes[i] - oldBytes[i]);
    Bytes extra(newBytes.begin() + long(common), newBytes.end());
    return makePatch({{common, newBytes.size() - common, 0}}, diff, extra, newBytes.size());
}

inline Bytes patternBytes(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
    return out;
}

}  // namespace patchtest
