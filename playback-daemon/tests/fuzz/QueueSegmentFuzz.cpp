// Fuzz target: queue segments, and intent data as the set-queue sender reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plavorainterfacekit/PLVCloudExtensionSession.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "plavorainterfacekit/PLVRemoteSetQueueManager.h"

// Gives the same bytes to the segment parser and the intent parser, and archives a context only if
// the second accepts one. Results and error texts are ignored, since a run fails by crashing and
// not by its return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)PLVQueueSegmentFromText(text, &error);
    auto context = PLVRemoteSetQueueManager::contextFromIntentData(FKData(data, data + size), "I",
                                                                   {}, false, &error);
    if (context) (void)PLVPlaybackQueueContextToData(*context);
    return 0;
}
