// Testing face of the system clock: a manual clock. While one exists, time stands still except
// when the test advances it; advancing runs every delayed block and timer that falls due, in the
// order of their due times, each at its own due time, and returns once all the work they started
// has finished (on the main thread it also runs the main queue). Timed waits time out when the
// clock passes their deadline. No test needs to sleep.
//
// Only one manual clock may exist at a time. Production code never includes this header.
#pragma once

#include <cstdint>

#include "system/Clock.h"

class ManualClock {
  public:
    // Installs the manual clock. It starts at the present monotonic time and at the absolute
    // time `absoluteStart` (seconds since 2001-01-01 UTC; negative = the real present).
    explicit ManualClock(double absoluteStart = -1.0);
    // Restores the real clock; time continues from where the manual clock left it.
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds);
    void advanceNanoseconds(uint64_t nanoseconds);
    // Runs the work that is due now (delay 0, ready blocks) without moving time.
    void settle();

    uint64_t now() const;
    double absoluteTime() const;
    // Number of delayed blocks and armed timers that are still waiting.
    static std::size_t pendingTimerCount();
};
