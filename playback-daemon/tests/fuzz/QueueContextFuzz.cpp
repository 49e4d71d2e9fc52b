// Fuzz target: the set-playback-queue command's archived context.
#include <cstddef>
#include <cstdint>

#include "plavorainterfacekit/PLVPlaybackQueueContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData bytes(data, data + size);
    if (auto context = PLVPlaybackQueueContextFromData(&bytes)) (void)context->description();
    return 0;
}
