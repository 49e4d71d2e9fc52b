// SHA-256 of bytes (libcrypto), for store signatures and code-directory hashes.
#pragma once

#include <openssl/sha.h>

#include "fundra/FKValue.h"

namespace plexon_internal {

inline FKData sha256(const uint8_t* bytes, size_t length) {
    FKData digest(SHA256_DIGEST_LENGTH);
    SHA256(bytes, length, digest.data());
    return digest;
}
inline FKData sha256(const FKData& data) {
    return sha256(data.data(), data.size());
}

}  // namespace plexon_internal
