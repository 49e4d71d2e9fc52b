// The one clock: the real monotonic clock moved by an offset, or a manual clock in tests.

#include "system/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>

#include "Runtime.h"
#include "fundra/FKDate.h"

namespace {

constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Tells readers which clock applies. It is stored last, with release order, so that a reader who
// sees it set also sees the manual values stored before it.
std::atomic<bool> gManual{false};
std::atomic<uint64_t> gManualNow{0};
std::atomic<uint64_t> gManualStart{0};
std::atomic<double> gManualAbsoluteStart{0};
// Added to the real clock so that time never runs backwards after a manual clock is removed.
std::atomic<uint64_t> gOffset{0};

// The added 1 keeps the reading above 0; dispatch_time likewise never goes below 1 when
// subtracting.
uint64_t realMonotonic() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint64_t>(ns) + 1;
}

double realUnix() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

uint64_t SystemClock::now() {
    if (gManual.load(std::memory_order_acquire)) return gManualNow.load();
    return realMonotonic() + gOffset.load(std::memory_order_relaxed);
}

double SystemClock::absoluteTime() {
    if (gManual.load(std::memory_order_acquire)) {
        // Nanoseconds since the manual clock was set, added to its starting date: a start of 100.0
        // at 5000000000 reads 102.5 at 7500000000.
        return gManualAbsoluteStart.load() +
               static_cast<double>(gManualNow.load() - gManualStart.load()) / 1e9;
    }
    return realUnix() - kSecondsFrom1970To2001;
}

double SystemClock::unixTime() {
    return absoluteTime() + kSecondsFrom1970To2001;
}

bool SystemClock::isManual() {
    return gManual.load(std::memory_order_acquire);
}

// Results saturate instead of wrapping. FOREVER stays FOREVER, while a finite time that grows too
// large stops one below it, so it cannot turn into an endless wait.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    uint64_t base = when == DISPATCH_TIME_NOW ? SystemClock::now() : when;
    if (delta >= 0) {
        uint64_t d = static_cast<uint64_t>(delta);
        return base > DISPATCH_TIME_FOREVER - 1 - d ? DISPATCH_TIME_FOREVER - 1 : base + d;
    }
    // Negating the smallest int64_t directly would overflow, so 1 is added before the negation and
    // again after it: -5 becomes 4, then 5.
    uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
    return base > d ? base - d : 1;
}

dispatch_time_t dispatch_walltime(const void*, int64_t delta) {
    return dispatch_time(DISPATCH_TIME_NOW, delta);
}

namespace nsys {

void clockSetManual(bool manual, uint64_t now, double absoluteStart) {
    if (manual) {
        gManualNow.store(now);
        gManualStart.store(now);
        gManualAbsoluteStart.store(absoluteStart);
        gManual.store(true, std::memory_order_release);
        FKSetAbsoluteTimeSource([] { return SystemClock::absoluteTime(); });
    } else {
        uint64_t left = gManualNow.load();
        uint64_t real = realMonotonic();
        // Continues from where the manual clock stood if that is ahead of the real one: 500 left
        // against a real 200 gives an offset of 300. The offset is stored before the flag is
        // cleared, so a reader that sees the real clock back also sees the offset.
        gOffset.store(left > real ? left - real : 0);
        gManual.store(false, std::memory_order_release);
        FKSetAbsoluteTimeSource({});
    }
    timerWakeThread();
}

void clockSetManualNow(uint64_t now) {
    // Moves forward only; an earlier time is ignored.
    if (now > gManualNow.load()) gManualNow.store(now);
}

}  // namespace nsys
