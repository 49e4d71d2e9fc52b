// Feeds arbitrary bytes to the XML property-list reader; whatever it accepts must write back.
#include <cstdlib>

#include "fundra/FKPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKErrorPtr err;
    FKPropertyListLimits limits;
    limits.maxBytes = 1 << 20;
    FKPropertyListFormat format{};
    FKValue v =
        FKPropertyListSerialization::propertyListWithBytes(data, size, &format, &err, limits);
    if (!v) {
        if (!err) std::abort();  // a refusal always carries an error
        return 0;
    }
    if (!FKPropertyListSerialization::dataWithPropertyList(v, FKPropertyListFormat::XML) ||
        !FKPropertyListSerialization::dataWithPropertyList(v, FKPropertyListFormat::Binary))
        std::abort();
    return 0;
}
