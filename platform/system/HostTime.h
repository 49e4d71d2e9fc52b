// Monotonic host ticks and 32-bit random numbers.
#pragma once

#include <cstdint>
#include <cstdlib>  // arc4random: a uniformly distributed 32-bit number from the kernel's generator

// The monotonic host clock in ticks (one tick is one nanosecond of the system clock, so a
// manual clock moves it too).
uint64_t mach_absolute_time();
