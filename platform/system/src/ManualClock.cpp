// The manual clock of tests: time moves only in advance(), which fires due work in order.

#include <atomic>

#include "Runtime.h"
#include "system/ClockTesting.h"

namespace {
// Lets a test step time by hand: due timers are taken one at a time up to a target, each running
// with the clock set to its own deadline.
std::atomic<bool> gInstalled{false};
}

ManualClock::ManualClock(double absoluteStart) {
    if (gInstalled.exchange(true)) nsys::fatal("Only one ManualClock may exist at a time");
    double start = absoluteStart < 0 ? SystemClock::absoluteTime() : absoluteStart;
    nsys::clockSetManual(true, SystemClock::now(), start);
}

ManualClock::~ManualClock() {
    // Runs the work that is already due while the clock is still manual.
    settle();
    nsys::clockSetManual(false, 0, 0);
    gInstalled.store(false);
}

void ManualClock::advance(double seconds) {
    // Adding 0.5 rounds to the nearest nanosecond; zero or negative seconds only run what is due
    // now.
    advanceNanoseconds(seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * 1e9 + 0.5));
}

void ManualClock::advanceNanoseconds(uint64_t nanoseconds) {
    const uint64_t target = SystemClock::now() + nanoseconds;
    for (;;) {
        // Waits on every round because running work may add a timer that is itself due before the
        // target.
        nsys::waitQuiescent();
        nsys::TimerKey key;
        std::function<void()> fire;
        if (!nsys::timerTakeDue(target, &key, &fire)) break;
        nsys::clockSetManualNow(key.first);
        nsys::clockMoved();
        fire();
    }
    nsys::clockSetManualNow(target);
    nsys::clockMoved();
    nsys::waitQuiescent();
}

void ManualClock::settle() {
    advanceNanoseconds(0);
}

uint64_t ManualClock::now() const {
    return SystemClock::now();
}

double ManualClock::absoluteTime() const {
    return SystemClock::absoluteTime();
}

std::size_t ManualClock::pendingTimerCount() {
    return nsys::timerCount();
}
