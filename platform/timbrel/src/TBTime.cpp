/*
 * Turns a media time into seconds; infinity is tested first, so it holds even without the valid
 * flag.
 */
#include "timbrel/TBTime.h"

#include <limits>

double TBTimeGetSeconds(TBTime time) {
    if (time.flags & kTBTimeFlagsPositiveInfinity) return std::numeric_limits<double>::infinity();
    if (!(time.flags & kTBTimeFlagsValid) || time.timescale == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}
