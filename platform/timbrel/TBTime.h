// Media times: a count of units of 1/timescale seconds.
#pragma once

#include <cstdint>

struct TBTime {
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;  // kTBTimeFlagsValid when the time holds a number
};

inline constexpr uint32_t kTBTimeFlagsValid = 1u << 0;
inline constexpr uint32_t kTBTimeFlagsPositiveInfinity = 1u << 2;

inline TBTime TBTimeMake(int64_t value, int32_t timescale) {
    return TBTime{value, timescale, kTBTimeFlagsValid};
}

// The time in seconds; NaN for an invalid time (or a timescale of 0), +infinity for an infinite
// one.
double TBTimeGetSeconds(TBTime time);
