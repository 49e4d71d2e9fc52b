// The app tracking-domain list file (JSON) as the tracker build merges it, and the ASCII
// conversion of the names it brings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TrackerDomainList.h"
#include "plexon/PXTrie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackerWorkingList list;
    if (!mergeAppDomainData(std::string_view(reinterpret_cast<const char*>(data), size), list))
        return 0;
    PunycodeConverter converter;
    char out[kPXTrackerMaxDomainLength];
    for (const auto& [domain, entry] : list)
        (void)px_tracker_validate_domain(
            domain.data(), domain.size(), out, sizeof out,
            [&](const char* name, size_t length, char* buffer, size_t capacity) {
                return converter.punycodeName(name, length, buffer, capacity);
            });
    return 0;
}
