// Feeds arbitrary bodies to the binary property-list reader; an accepted value must survive a
// write and a second read unchanged.
#include <cmath>
#include <cstdlib>

#include "fundra/FKPropertyListSerialization.h"

namespace {
bool hasNaN(const FKValue& v) {
    if (auto d = v.asDouble()) return std::isnan(*d);
    if (auto a = v.asArray())
        for (const auto& e : *a)
            if (hasNaN(e)) return true;
    if (auto d = v.asDictionary())
        for (const auto& [k, e] : *d)
            if (hasNaN(e)) return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData input{'F', 'K', 'P', 'L', '1'};
    input.insert(input.end(), data, data + size);
    FKErrorPtr err;
    FKValue v = FKPropertyListSerialization::propertyListWithData(input, nullptr, &err);
    if (!v) {
        if (!err) std::abort();
        return 0;
    }
    auto again = FKPropertyListSerialization::dataWithPropertyList(v, FKPropertyListFormat::Binary);
    if (!again) std::abort();
    FKValue back = FKPropertyListSerialization::propertyListWithData(*again);
    if (!hasNaN(v) && back != v) std::abort();
    return 0;
}
