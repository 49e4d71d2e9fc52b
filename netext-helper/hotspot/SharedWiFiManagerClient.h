// A Wi-Fi manager client kept for the process, as the hotspot and Wi-Fi information handlers
// each keep one of their own. Main queue only.
#pragma once

#include <functional>

#include "radiora/WiFiManager.h"

// The client in slot; with recreate, or when there is none, the old one is detached (restart
// callback removed, unscheduled, released) and a new one is created, given restarted as its
// server-restart callback and scheduled on the main run loop. Null when creation fails.
WiFiManagerClientRef sharedWiFiManagerClientInSlot(WiFiManagerClientRef& slot, bool recreate,
                                                   std::function<void()> restarted);
