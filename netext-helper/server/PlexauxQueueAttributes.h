// The attribute of the daemon's serial queues: every work item runs in an autorelease pool of
// its own.
#pragma once

#include "system/Dispatch.h"

inline dispatch_queue_attr_t PlexauxPoolPerWorkItem() {
    return dispatch_queue_attr_make_with_autorelease_frequency(
        nullptr, DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM);
}
