// Workloops: serial queues that run their blocks one at a time in submission order.
#pragma once

#include "system/Dispatch.h"

using dispatch_workloop_t = dispatch_queue_t;

dispatch_workloop_t dispatch_workloop_create(const char* label);
