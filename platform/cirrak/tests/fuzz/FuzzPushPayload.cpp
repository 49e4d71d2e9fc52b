// Push payloads: a property list read from a push, parsed as a cloud notification.
#include "cirrak/CRNotification.h"
#include "fundra/FKPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKPropertyListLimits limits;
    limits.maxBytes = 64 * 1024;
    limits.maxDepth = 16;
    FKValue v = FKPropertyListSerialization::propertyListWithData(FKData(data, data + size),
                                                                  nullptr, nullptr, limits);
    if (const FKDictionary* d = v.asDictionary())
        if (auto n = CRNotification::notificationFromRemoteNotificationDictionary(*d))
            (void)n->description();
    return 0;
}
