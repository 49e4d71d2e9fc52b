/*
 * Finds which rotation period of a scheme a date falls in, as a serial number and, where a
 * reference date allows it, start and end dates. Daily schemes count calendar days in the local
 * time zone; fixed schemes divide elapsed seconds by the lifespan. A scheme without rotation keeps
 * serial number 0 and no dates.
 */
#include "LGIDSpan.h"

#include <cmath>
#include <mutex>

#include "LGIDScheme.h"

uint64_t LGSaturatingUnsigned(double value) {
    if (!(value > 0)) return 0;  // NaN too
    // The bound is 2^64, which a double holds exactly; converting a value that large to uint64_t
    // would be undefined.
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(value);
}

std::shared_ptr<const FKCalendar> LGIDSpan::localCalendar() {
    static std::mutex mutex;
    static std::shared_ptr<FKCalendar> cached;
    std::lock_guard<std::mutex> lock(mutex);
    FKTimeZone zone = FKTimeZone::localTimeZone();
    // A changed time zone gets a new calendar instead of altering the cached one, so callers still
    // holding the old calendar see no change. The lock covers both check and replacement.
    if (!cached || !(cached->timeZone() == zone)) {
        auto calendar = FKCalendar::calendarWithIdentifier(FKCalendarIdentifierGregorian);
        calendar->setTimeZone(zone);
        cached = calendar;
    }
    return cached;
}

namespace {
// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 1970-01-01 this gives year 1969, era 4 and day 135080 of the era: 584388 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
}  // namespace

LGIDSpan LGIDSpan::spanForScheme(const LGIDScheme& scheme, const FKDate& date,
                                 const std::optional<FKDate>& referenceDate) {
    LGIDSpan span;
    span.referenceDate = referenceDate;
    if (scheme.rotationSchedule == LGIDRotationDaily) {
        // Daily counting needs a reference day; without one the span keeps serial number 0 and no
        // dates.
        if (!referenceDate) return span;
        auto calendar = localCalendar();
        const uint32_t units = FKCalendarUnitYear | FKCalendarUnitMonth | FKCalendarUnitDay;
        FKDateComponents d = calendar->components(units, date);
        FKDateComponents r = calendar->components(units, *referenceDate);
        if (!d.year || !r.year) return span;
        // Counts calendar days, not elapsed seconds: from 23:59 to 00:01 the next day is 1.
        int64_t days =
            daysFromCivil(*d.year, *d.month, *d.day) - daysFromCivil(*r.year, *r.month, *r.day);
        span.serialNumber = uint64_t(days);
        FKDateComponents day;
        day.year = d.year;
        day.month = d.month;
        day.day = d.day;
        span.startDate = calendar->dateFromComponents(day);
        // The calendar works out the end from the next day number, since a local day can last 23
        // or 25 hours. On 31 January this passes day 32 and relies on the calendar to carry it
        // over.
        day.day = *d.day + 1;
        span.endDate = calendar->dateFromComponents(day);
        return span;
    }
    if (scheme.lifespan >= 1) {
        const double lifespan = double(scheme.lifespan);
        double x = referenceDate ? date.timeIntervalSinceDate(*referenceDate)
                                 : date.timeIntervalSince1970();
        // With lifespan 100 and a date 250 seconds after the reference, 2.5 truncates to serial
        // number 2, and the span runs from 200 to 300 seconds. A date before the reference
        // saturates to 0. Without a reference, counting starts at 1970 and no dates are set.
        span.serialNumber = LGSaturatingUnsigned(x / lifespan);
        if (referenceDate) {
            span.startDate =
                referenceDate->dateByAddingTimeInterval(double(span.serialNumber) * lifespan);
            span.endDate = span.startDate->dateByAddingTimeInterval(lifespan);
        }
    }
    return span;
}
