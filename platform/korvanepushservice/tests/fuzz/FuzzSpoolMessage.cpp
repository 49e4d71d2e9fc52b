// Spool files: the message decoder, raw and wrapped in the binary property-list form.
#include "korvanepushservice/KPNSpool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData raw(data, data + size);
    if (auto m = KPNSpool::decode(raw)) (void)m->topic.size();
    FKData wrapped{'F', 'K', 'P', 'L', '1'};
    wrapped.insert(wrapped.end(), data, data + size);
    if (auto m = KPNSpool::decode(wrapped))
        for (auto& [k, v] : m->userInfo) (void)v.description();
    return 0;
}
