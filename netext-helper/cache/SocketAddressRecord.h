// The socket address records of cache command 5: a length byte, a family byte (2 IPv4, 30
// IPv6), then the port and the address (IPv4 at offset 4, IPv6 at offset 8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fundra/FKValue.h"

// The raw address and the store key of its family ("ipv4-subnets" or "ipv6-subnets"); false
// for a record shorter than 16 bytes, a length byte larger than the data, another family, or an
// IPv6 record shorter than 24 bytes.
bool ParseSocketAddressRecord(const uint8_t* bytes, size_t length, FKData* address,
                              const char** familyKey);
