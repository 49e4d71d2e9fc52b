// The networking library's privileged helper. The hosting daemon starts it once on a serial
// queue of its own and hands it every launch event it receives.
#pragma once

#include "relm/relm.h"
#include "system/Dispatch.h"

// Starts the helper; its work runs on queue. Later calls do nothing.
void NVPrivilegedHelperStart(dispatch_queue_t queue);
// Passes a launch event (a dictionary or an error) of the named stream to the helper. Events
// that arrive before the helper is started are dropped.
void NVPrivilegedHelperHandleEvent(relm_object_t event, const char* streamName);
