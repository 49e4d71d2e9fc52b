// Bounded runs of the main queue, for programs that run their main loop in slices, for blocking
// waits on the main thread and for tests. dispatch_main (system/Dispatch.h) runs it for ever.
//
// Call these on the main thread only (the thread that started the process).
#pragma once

#include <cstddef>
#include <functional>

#include "system/Clock.h"

class SystemRunLoop {
  public:
    // Runs main-queue blocks until `done` answers true (tested before and after each block, and
    // whenever the workers fall quiet) or the clock reaches `deadline`. True when `done`
    // answered true.
    //
    // Under the manual clock, time never moves here. When nothing is left to run anywhere, a
    // call without `done` returns at once; a call with `done` goes on waiting for events from
    // outside the queues (sockets, other processes), for at most the deadline's distance in
    // real time.
    static bool runUntil(dispatch_time_t deadline, const std::function<bool()>& done = {});
    // runUntil with a deadline `seconds` from now.
    static bool runFor(double seconds, const std::function<bool()>& done = {});
    // Runs main-queue blocks, and waits for the work of the other queues, until nothing is left
    // to run without the clock moving. Answers the number of main-queue blocks run.
    static std::size_t runUntilIdle();
    // True when the calling thread is the main thread.
    static bool isMainThread();
};
