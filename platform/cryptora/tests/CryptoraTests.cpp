/*
 * Checks CRY_SHA1 against known hex digests for an empty, a short and a 1000-byte input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cryptora/CryptoraDigest.h"

namespace {

std::string hex(const unsigned char* md) {
    std::string out;
    // Two hex digits plus the terminator snprintf writes; "%02x" keeps leading zeros, so 20 bytes
    // give 40 characters.
    char buf[3];
    for (size_t i = 0; i < CRY_SHA1_DIGEST_LENGTH; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

TEST(CryptoraSHA1, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    for (const Case& c :
         {Case{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
          Case{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
          Case{std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"}}) {
        unsigned char md[CRY_SHA1_DIGEST_LENGTH];
        // A failure prints the input's length, which tells the cases apart.
        EXPECT_EQ(hex(CRY_SHA1(c.input.data(), c.input.size(), md)), c.digest) << c.input.size();
    }
}

}  // namespace
