// Activities: a named scope around a block, for tracing. The block runs at once on the calling
// thread; the activity's description goes to the log as a debug line of the default handle.
#pragma once

#include <cstdint>

#include "system/Dispatch.h"

enum os_activity_flag_t : uint32_t {
    OS_ACTIVITY_FLAG_DEFAULT = 0,
    OS_ACTIVITY_FLAG_DETACHED = 0x1,
    OS_ACTIVITY_FLAG_IF_NONE_PRESENT = 0x2,
};

void os_activity_initiate(const char* description, os_activity_flag_t flags,
                          const dispatch_block_t& block);
