// Auth data as a cloud record of another account may carry it: the first byte picks the
// converter (configuration or credential, documented form or archive); every input ends in an
// object or nothing, never in a crash, and a read object archives again.
#include <cstddef>
#include <cstdint>

#include "provisa/PLVAuthentication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FKData bytes(data + 1, data + size);
    switch (data[0] % 4) {
        case 0:
            if (auto c = PLVAuthenticationConfiguration::authConfigurationFromPVAuthData(bytes))
                (void)c->archivedData();
            break;
        case 1:
            if (auto c = PLVAuthenticationCredential::authCredentialFromPVAuthData(bytes))
                (void)c->archivedData();
            break;
        case 2:
            if (auto c = PLVAuthenticationConfiguration::unarchivedFromData(bytes))
                (void)c->description();
            break;
        default:
            if (auto c = PLVAuthenticationCredential::unarchivedFromData(bytes))
                (void)c->description();
            break;
    }
    return 0;
}
