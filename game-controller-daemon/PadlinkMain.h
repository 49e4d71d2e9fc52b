// The program entry of padlinkd, in steps.
#pragma once

#include <memory>

// The start-up marker file (below the device root).
inline constexpr const char* kPadlinkStartupMarker = "/tmp/padlinkd_prevent_startup";

// On builds that allow internal security policies, waits while the marker file exists,
// looking again every second (through the system clock).
void PadlinkDeferStartup();
// The whole entry: answers the exit status should the run loop ever end.
int PadlinkMain();
