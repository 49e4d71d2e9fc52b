// The queue type on which the message service delivers events: a dispatch queue of the system
// library.
#pragma once

#include <functional>
#include <memory>

#include "system/Dispatch.h"

using relm_queue_t = dispatch_queue_t;
