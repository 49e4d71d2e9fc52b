// Socket address records as the framework checks them.
#pragma once

#include <cstddef>

// Whether the bytes are a well-formed platform socket address of their stated length: byte 0
// the length (not more than the bytes given), byte 1 the family (2 with at least 16 bytes, 30
// with at least 28).
bool px_is_sockaddr_valid(const void* record, size_t length);
