/*
 * Checks a raw address record, then copies out its address bytes and names the subnet key of its
 * family, leaving both outputs untouched on failure.
 */
#include "SocketAddressRecord.h"

namespace {
constexpr uint8_t kFamilyIPv4 = 2;
constexpr uint8_t kFamilyIPv6 = 30;
}  // namespace

bool ParseSocketAddressRecord(const uint8_t* bytes, size_t length, FKData* address,
                              const char** familyKey) {
    if (!bytes || length < 16 || bytes[0] > length) return false;
    if (bytes[1] == kFamilyIPv4) {
        address->assign(bytes + 4, bytes + 8);
        *familyKey = "ipv4-subnets";
        return true;
    }
    // Twenty bytes pass the first check but end inside this address, which fills bytes 8 to 23.
    if (bytes[1] == kFamilyIPv6) {
        // The record must hold the whole address, whatever its length byte says.
        if (length < 24 || bytes[0] < 24) return false;
        address->assign(bytes + 8, bytes + 24);
        *familyKey = "ipv6-subnets";
        return true;
    }
    return false;
}
