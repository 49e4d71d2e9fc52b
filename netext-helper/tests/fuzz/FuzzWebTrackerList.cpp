// The web tracker list file of the web credentials service.
#include <cstddef>
#include <cstdint>

#include "credora/CRDTrackingDomainInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto list = CRDParseTrackingDomainList(data, size);
    if (list)
        for (const auto& record : list->records) (void)record->domain().size();
    return 0;
}
