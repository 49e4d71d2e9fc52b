// The one clock of the system library. Every delay, timer, timed wait and log time stamp reads
// it; tests replace it with the manual clock of system/ClockTesting.h.
#pragma once

#include <cstdint>

// A point on the monotonic clock in nanoseconds, or one of the two special values.
using dispatch_time_t = uint64_t;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;

inline constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
inline constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
inline constexpr uint64_t NSEC_PER_USEC = 1000ull;
inline constexpr uint64_t USEC_PER_SEC = 1000000ull;
inline constexpr uint64_t MSEC_PER_SEC = 1000ull;

// `when` (DISPATCH_TIME_NOW = the clock's present) moved by `delta` nanoseconds; saturates at
// DISPATCH_TIME_FOREVER, and DISPATCH_TIME_FOREVER stays forever.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// Same as dispatch_time; both read the one system clock (there is no separate wall-clock domain).
dispatch_time_t dispatch_walltime(const void* when, int64_t delta);

class SystemClock {
  public:
    // Monotonic nanoseconds, never 0 and never going backwards (also across a manual clock's
    // installation and removal).
    static uint64_t now();
    // Seconds since 2001-01-01 00:00:00 UTC, the absolute time of the base framework (FKDate
    // reads it too).
    static double absoluteTime();
    // Seconds since 1970-01-01 00:00:00 UTC.
    static double unixTime();
    // True while a manual clock is installed.
    static bool isManual();
};
