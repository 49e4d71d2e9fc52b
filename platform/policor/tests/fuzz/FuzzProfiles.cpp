// The profile-list parser on arbitrary bytes: profiles or a clear error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "policor/PQProfileConnection.h"

// Parses the input as a profile list, aborts if neither a list nor an error comes back, then looks
// up the defaults of every domain in each defaults payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKErrorPtr error;
    auto list = PQParseProfileList(data, size, &error);
    if (!list && !error) std::abort();
    if (list)
        for (const auto& p : *list)
            for (const auto& payload : p->payloads())
                if (auto d = std::dynamic_pointer_cast<PQDefaultsPayload>(payload))
                    for (const auto& domain : d->domains()) (void)d->defaultsForDomain(domain);
    return 0;
}
