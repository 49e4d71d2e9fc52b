// Message digests of the common crypto framework.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CRY_SHA1_DIGEST_LENGTH = 20;

// Writes the SHA-1 digest of `length` bytes at `data` into `md` (CRY_SHA1_DIGEST_LENGTH bytes)
// and answers md.
unsigned char* CRY_SHA1(const void* data, size_t length, unsigned char* md);
