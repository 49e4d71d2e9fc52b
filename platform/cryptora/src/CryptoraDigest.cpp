#include "cryptora/CryptoraDigest.h"

#include <openssl/evp.h>

#include <cstdlib>

unsigned char* CRY_SHA1(const void* data, size_t length, unsigned char* md) {
    unsigned int size = 0;
    // One-shot digest; it fails only when the library cannot allocate.
    if (EVP_Digest(data, length, md, &size, EVP_sha1(), nullptr) != 1 ||
        size != CRY_SHA1_DIGEST_LENGTH)
        std::abort();
    return md;
}
