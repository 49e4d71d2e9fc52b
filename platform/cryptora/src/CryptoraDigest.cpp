#include "cryptora/CryptoraDigest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace {

// The library's SHA-1, looked up once: a lookup per digest cost more than the digest of a short
// text.
const EVP_MD* sha1() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return fetched ? fetched : EVP_sha1();
    }();
    return md;
}

}  // namespace

unsigned char* CRY_SHA1(const void* data, size_t length, unsigned char* md) {
    unsigned int size = 0;
    // One-shot digest; it fails only when the library cannot allocate.
    if (EVP_Digest(data, length, md, &size, sha1(), nullptr) != 1 || size != CRY_SHA1_DIGEST_LENGTH)
        std::abort();
    return md;
}
