/*
 * Answers a host time query with the system clock's current reading.
 */
#include "system/HostTime.h"

#include "system/Clock.h"

uint64_t mach_absolute_time() {
    return SystemClock::now();
}
