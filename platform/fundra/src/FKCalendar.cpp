/*
 * Converts between absolute dates and Gregorian calendar fields in a time zone, and does calendar
 * arithmetic on them. A date is shifted by the zone's offset into local days and seconds, the days
 * are split into year, month and day, and the way back looks up the offset again for the resulting
 * moment. Years, months and days are added in local time, while hours and smaller units are added
 * as elapsed time. Differences are found by repeated trial additions, so they follow the same
 * rules as adding.
 */
#include "fundra/FKCalendar.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Civil.h"

using fundra_internal::civilFromDays;
using fundra_internal::daysFromCivil;
using fundra_internal::floorDiv;

FKTimeZone FKTimeZone::localTimeZone() {
    FKTimeZone z;
    z.local_ = true;
    const char* tz = std::getenv("TZ");
    // The TZ variable wins over the system link, and the leading colon that POSIX allows is not
    // part of the name.
    if (tz && *tz) {
        z.name_ = tz[0] == ':' ? tz + 1 : tz;
    } else {
        char buf[512];
        // readlink adds no terminating zero, so the string is built from the returned length; a
        // failure gives an empty string and ends in "UTC".
        ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
        std::string link = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        auto at = link.find("zoneinfo/");
        // The 9 skips "zoneinfo/", so a link to "/usr/share/zoneinfo/Europe/Paris" yields
        // "Europe/Paris".
        z.name_ = at != std::string::npos ? link.substr(at + 9) : "UTC";
    }
    return z;
}

FKTimeZone FKTimeZone::timeZoneForSecondsFromGMT(int32_t seconds) {
    FKTimeZone z;
    z.offset_ = seconds;
    if (seconds == 0) {
        z.name_ = "GMT";
    } else {
        int32_t a = seconds < 0 ? -seconds : seconds;
        char buf[32];
        // For 19800 seconds this gives "GMT+0530"; odd seconds are missing from the name but still
        // count in offset_.
        std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', a / 3600,
                      a / 60 % 60);
        z.name_ = buf;
    }
    return z;
}

int32_t FKTimeZone::secondsFromGMTForDate(const FKDate& date) const {
    if (!local_) return offset_;
    double unix = std::floor(date.timeIntervalSince1970());
    // Written as a negated range test so that NaN is caught too, before the cast to an integer.
    if (!(unix > -1e15 && unix < 1e15)) return 0;
    time_t t = static_cast<time_t>(unix);
    tm parts{};
    if (!localtime_r(&t, &parts)) return 0;
    // The offset is the one in force at that moment, daylight saving included, so it must be
    // looked up for each date.
    return static_cast<int32_t>(parts.tm_gmtoff);
}

namespace {

constexpr int64_t kFieldLimit = 1000000000;  // largest magnitude of a component we compute with

struct Local {
    int64_t days;     // local days since 1970-01-01
    int64_t seconds;  // local seconds into the day
    double fraction;  // seconds fraction
};

bool toLocal(const FKTimeZone& zone, const FKDate& date, Local* out) {
    double unix = date.timeIntervalSince1970();
    if (!std::isfinite(unix) || std::fabs(unix) > 3e15) return false;
    // Floor keeps the fraction non-negative before 1970: -0.25 in a zone with offset 0 becomes day
    // -1, second 86399, fraction 0.75.
    double whole = std::floor(unix);
    int64_t secs = static_cast<int64_t>(whole) + zone.secondsFromGMTForDate(date);
    out->days = floorDiv(secs, 86400);
    out->seconds = secs - out->days * 86400;
    out->fraction = unix - whole;
    return true;
}

// The absolute date of a local wall-clock time.
FKDate fromLocal(const FKTimeZone& zone, int64_t localSeconds, double fraction) {
    auto at = [](int64_t unix) {
        return FKDate::dateWithTimeIntervalSince1970(static_cast<double>(unix));
    };
    // The offset depends on the moment being sought, so it is looked up twice. Take a zone that
    // goes from -5 h to -4 h at 07:00 UTC: local 04:00 read as UTC gives -5 h and a guess of
    // 09:00, where the offset is -4 h, so the answer is 08:00 UTC.
    int64_t guess = localSeconds - zone.secondsFromGMTForDate(at(localSeconds));
    int64_t second = localSeconds - zone.secondsFromGMTForDate(at(guess));
    return FKDate::dateWithTimeIntervalSince1970(static_cast<double>(second) + fraction);
}

bool inRange(const std::optional<int64_t>& v) {
    // An absent field passes. The limit keeps later products, such as days times 86400, well
    // inside 64 bits.
    return !v || (*v > -kFieldLimit && *v < kFieldLimit);
}

int daysInMonth(int64_t y, unsigned m) {
    // The length is the distance between two first days of a month; December has to reach into
    // January of the next year.
    return static_cast<int>(daysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) -
                            daysFromCivil(y, m, 1));
}

}  // namespace

std::shared_ptr<FKCalendar> FKCalendar::currentCalendar() {
    std::shared_ptr<FKCalendar> c(new FKCalendar());
    c->zone_ = FKTimeZone::localTimeZone();
    return c;
}

std::shared_ptr<FKCalendar> FKCalendar::calendarWithIdentifier(const std::string& identifier) {
    if (identifier != FKCalendarIdentifierGregorian) return nullptr;
    return currentCalendar();
}

FKDateComponents FKCalendar::components(uint32_t units, const FKDate& date) const {
    FKDateComponents c;
    Local l;
    // A date that can't be converted leaves all fields unset, which startOfDayForDate detects
    // through the year.
    if (!toLocal(zone_, date, &l)) return c;
    int64_t y;
    unsigned m, d;
    civilFromDays(l.days, &y, &m, &d);
    if (units & FKCalendarUnitYear) c.year = y;
    if (units & FKCalendarUnitMonth) c.month = m;
    if (units & FKCalendarUnitDay) c.day = d;
    if (units & FKCalendarUnitHour) c.hour = l.seconds / 3600;
    if (units & FKCalendarUnitMinute) c.minute = l.seconds / 60 % 60;
    if (units & FKCalendarUnitSecond) c.second = l.seconds % 60;
    if (units & FKCalendarUnitNanosecond) c.nanosecond = static_cast<int64_t>(l.fraction * 1e9);
    // Weekdays run from 1 for Sunday. Day 0 was a Thursday, giving 4 + 1 = 5; adding 7 keeps the
    // remainder positive for days before 1970.
    if (units & FKCalendarUnitWeekday) c.weekday = (l.days % 7 + 7 + 4) % 7 + 1;
    return c;
}

std::optional<FKDate> FKCalendar::dateFromComponents(const FKDateComponents& c) const {
    // Only the year is required: a missing month or day counts as 1, and missing time fields count
    // as 0.
    if (!c.year || *c.year < -100000 || *c.year > 100000) return std::nullopt;
    if (!inRange(c.month) || !inRange(c.day) || !inRange(c.hour) || !inRange(c.minute) ||
        !inRange(c.second) || !inRange(c.nanosecond))
        return std::nullopt;
    int64_t month0 = c.month.value_or(1) - 1;
    // Months outside 1 to 12 carry into the year: month 14 becomes February of the next year, and
    // month 0 becomes December of the year before.
    int64_t y = *c.year + floorDiv(month0, 12);
    unsigned m = static_cast<unsigned>(month0 - floorDiv(month0, 12) * 12 + 1);
    // Counting on from the first of the month lets days overflow as well, so day 0 is the last day
    // of the previous month.
    int64_t days = daysFromCivil(y, m, 1) + (c.day.value_or(1) - 1);
    int64_t secs =
        days * 86400 + c.hour.value_or(0) * 3600 + c.minute.value_or(0) * 60 + c.second.value_or(0);
    return fromLocal(zone_, secs, static_cast<double>(c.nanosecond.value_or(0)) / 1e9);
}

std::optional<FKDate> FKCalendar::dateByAddingComponents(const FKDateComponents& add,
                                                         const FKDate& date) const {
    if (!inRange(add.year) || !inRange(add.month) || !inRange(add.day) || !inRange(add.hour) ||
        !inRange(add.minute) || !inRange(add.second) || !inRange(add.nanosecond))
        return std::nullopt;
    Local l;
    if (!toLocal(zone_, date, &l)) return std::nullopt;
    int64_t y;
    unsigned m, d;
    civilFromDays(l.days, &y, &m, &d);
    int64_t month0 = static_cast<int64_t>(m) - 1 + add.month.value_or(0);
    int64_t ny = y + add.year.value_or(0) + floorDiv(month0, 12);
    if (ny < -100000 || ny > 100000) return std::nullopt;
    unsigned nm = static_cast<unsigned>(month0 - floorDiv(month0, 12) * 12 + 1);
    // The day is cut to the length of the new month, so 31 January plus one month is the last day
    // of February. Added days are applied only after this cut.
    int64_t nd = std::min<int64_t>(d, daysInMonth(ny, nm));
    int64_t days = daysFromCivil(ny, nm, 1) + nd - 1 + add.day.value_or(0);
    // The wall-clock time is turned back into a moment before hours are added. Adding one day thus
    // keeps the clock reading across a daylight saving change, while adding 24 hours moves exactly
    // 24 hours.
    FKDate wall = fromLocal(zone_, days * 86400 + l.seconds, l.fraction);
    double extra = static_cast<double>(add.hour.value_or(0) * 3600 + add.minute.value_or(0) * 60 +
                                       add.second.value_or(0)) +
                   static_cast<double>(add.nanosecond.value_or(0)) / 1e9;
    return wall.dateByAddingTimeInterval(extra);
}

FKDateComponents FKCalendar::componentsFromDateToDate(uint32_t units, const FKDate& from,
                                                      const FKDate& to) const {
    // Reversed dates are measured the other way round and negated, so the rest can rely on from
    // not being later than to.
    if (to < from) {
        FKDateComponents c = componentsFromDateToDate(units, to, from);
        for (auto* f : {&c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.nanosecond})
            if (*f) **f = -**f;
        return c;
    }
    FKDateComponents c;
    Local lf, lt;
    if (!toLocal(zone_, from, &lf) || !toLocal(zone_, to, &lt)) return c;
    FKDate cursor = from;
    // Largest count n (from an estimate) such that adding n of the unit stays at or before `to`.
    auto fit = [&](int64_t estimate, std::optional<int64_t> FKDateComponents::*field) {
        // Each trial starts from the cursor, which already includes the larger units counted so
        // far.
        auto adding = [&](int64_t n) {
            FKDateComponents a;
            a.*field = n;
            return dateByAddingComponents(a, cursor);
        };
        // The search starts one above the estimate and walks down. From 31 January 12:00 to 1
        // March 09:00 in a common year, the month estimate is 2; 3 and 2 overshoot, and 1 lands on
        // 28 February 12:00, leaving 0 days and, with no offset change, 21 hours.
        int64_t n = std::max<int64_t>(0, estimate + 1);
        while (n > 0) {
            auto d = adding(n);
            if (d && *d <= to) break;
            --n;
        }
        // The loop stops above zero only at a count whose addition succeeded, so the result can be
        // dereferenced.
        if (n > 0) cursor = *adding(n);
        c.*field = n;
    };
    // The local calendar date of the cursor.
    auto cursorDate = [&](int64_t* y, unsigned* m, int64_t* days) {
        Local l;
        toLocal(zone_, cursor, &l);
        unsigned d;
        civilFromDays(l.days, y, m, &d);
        *days = l.days;
    };
    int64_t yt, yc, daysC;
    unsigned mt, dt, mc;
    civilFromDays(lt.days, &yt, &mt, &dt);
    cursorDate(&yc, &mc, &daysC);
    if (units & FKCalendarUnitYear) fit(yt - yc, &FKDateComponents::year);
    // The cursor may have moved, so its date is read again before the next estimate. If years were
    // not requested, the month estimate includes 12 for each year.
    cursorDate(&yc, &mc, &daysC);
    if (units & FKCalendarUnitMonth)
        fit((yt - yc) * 12 + (static_cast<int64_t>(mt) - mc), &FKDateComponents::month);
    cursorDate(&yc, &mc, &daysC);
    if (units & FKCalendarUnitDay) fit(lt.days - daysC, &FKDateComponents::day);
    // The cursor never passes to, so the remainder is not negative; it is real elapsed time, not
    // wall-clock time.
    double rest = to.timeIntervalSinceDate(cursor);
    int64_t secs = static_cast<int64_t>(std::floor(rest));
    double frac = rest - std::floor(rest);
    // A unit that was not requested leaves its seconds for the next one: 2 hours 5 minutes with
    // only minutes requested gives 125.
    if (units & FKCalendarUnitHour) {
        c.hour = secs / 3600;
        secs %= 3600;
    }
    if (units & FKCalendarUnitMinute) {
        c.minute = secs / 60;
        secs %= 60;
    }
    if (units & FKCalendarUnitSecond) {
        c.second = secs;
        secs = 0;
    }
    if (units & FKCalendarUnitNanosecond)
        c.nanosecond = static_cast<int64_t>((static_cast<double>(secs) + frac) * 1e9);
    return c;
}

FKDate FKCalendar::startOfDayForDate(const FKDate& date) const {
    FKDateComponents c =
        components(FKCalendarUnitYear | FKCalendarUnitMonth | FKCalendarUnitDay, date);
    // A date outside the supported range comes back unchanged.
    if (!c.year) return date;
    return dateFromComponents(c).value_or(date);
}

bool FKCalendar::isDate(const FKDate& a, const FKDate& b, FKCalendarUnit unit) const {
    if (unit == FKCalendarUnitNanosecond) return a == b;
    // The unit and every larger one must agree (a weekday means the same day).
    uint32_t units = FKCalendarUnitYear;
    // The comparison below relies on the unit flags rising in value from year to second.
    for (uint32_t u : {FKCalendarUnitMonth, FKCalendarUnitDay, FKCalendarUnitHour,
                       FKCalendarUnitMinute, FKCalendarUnitSecond})
        if (u <= (unit == FKCalendarUnitWeekday ? FKCalendarUnitDay : unit)) units |= u;
    FKDateComponents ca = components(units, a), cb = components(units, b);
    // Fields that were not requested are unset on both sides and so compare equal.
    return ca.year == cb.year && ca.month == cb.month && ca.day == cb.day && ca.hour == cb.hour &&
           ca.minute == cb.minute && ca.second == cb.second;
}
