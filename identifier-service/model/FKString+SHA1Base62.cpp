/*
 * Turns a string of any length into a fixed 24-character text, keeping 16 of the digest's 20
 * bytes.
 */
#include <cstring>

#include "FKString+SHA1Base62.h"
#include "FKUUID+Base62.h"
#include "cryptora/CryptoraDigest.h"

std::string lg_SHA1Base62String(const std::string& text) {
    unsigned char md[CRY_SHA1_DIGEST_LENGTH];
    CRY_SHA1(text.data(), text.size(), md);
    FKUUID::Bytes bytes{};
    std::memcpy(bytes.data(), md, bytes.size());
    return lg_base62String(FKUUID(bytes));
}
