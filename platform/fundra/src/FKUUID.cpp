/*
 * Creates random UUIDs from the kernel generator, converts them to and from the 36-character text
 * form, and hashes their 16 bytes. Parsing accepts both letter cases while printing uses upper
 * case, so text may come back in a different case.
 */
#include "fundra/FKUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

FKUUID FKUUID::UUID() {
    Bytes b{};
    size_t got = 0;
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so filling resumes
    // at the first missing byte.
    while (got < b.size()) {
        ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // the kernel's generator is the only acceptable source
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return FKUUID(b);
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<FKUUID> FKUUID::initWithUUIDString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    size_t bi = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in bounds: the digit groups between hyphens have even lengths, so
        // the last pair sits at 34 and 35.
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[bi++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return FKUUID(b);
}

std::string FKUUID::UUIDString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[bytes_[i] >> 4];
        s += digits[bytes_[i] & 0xF];
    }
    return s;
}

bool FKUUID::isNil() const {
    for (auto c : bytes_)
        if (c) return false;
    return true;
}

size_t std::hash<FKUUID>::operator()(const FKUUID& u) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, u.bytes().data(), 8);
    std::memcpy(&b, u.bytes().data() + 8, 8);
    // Multiplying one half first generally stops two equal halves from cancelling to zero, as a
    // plain XOR would.
    return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}
