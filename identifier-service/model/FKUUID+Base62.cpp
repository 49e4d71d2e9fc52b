/*
 * Writes a UUID as 24 characters of fixed width, the same on any byte order.
 */
#include "FKUUID+Base62.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
}

std::string lg_base62String(const FKUUID& uuid) {
    const auto& b = uuid.bytes();
    std::string out(24, 'A');
    for (int w = 0; w < 4; ++w) {
        uint32_t word = uint32_t(b[4 * w]) | uint32_t(b[4 * w + 1]) << 8 |
                        uint32_t(b[4 * w + 2]) << 16 | uint32_t(b[4 * w + 3]) << 24;
        // Filled from the last place backwards, so small words are padded with A: 63 gives AAAABB.
        // Six digits suffice, as 62^6 exceeds 2^32.
        for (int digit = 5; digit >= 0; --digit) {
            out[size_t(6 * w + digit)] = kAlphabet[word % 62];
            word /= 62;
        }
    }
    return out;
}
