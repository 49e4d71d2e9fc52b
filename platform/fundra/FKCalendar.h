// Gregorian calendar arithmetic in a time zone (the local one by default).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKDate.h"

// A time zone: the process's local zone (as the TZ environment and /etc/localtime give it) or a
// fixed offset from UTC.
class FKTimeZone {
  public:
    // The current local zone. Its name is TZ, else the zone /etc/localtime names, else "UTC".
    static FKTimeZone localTimeZone();
    static FKTimeZone timeZoneForSecondsFromGMT(int32_t seconds);
    static FKTimeZone UTC() { return timeZoneForSecondsFromGMT(0); }

    const std::string& name() const { return name_; }
    bool isLocal() const { return local_; }
    // Offset from UTC at the date, daylight saving included.
    int32_t secondsFromGMTForDate(const FKDate& date) const;

    friend bool operator==(const FKTimeZone& a, const FKTimeZone& b) {
        return a.local_ == b.local_ && a.name_ == b.name_ && a.offset_ == b.offset_;
    }

  private:
    std::string name_ = "UTC";
    bool local_ = false;
    int32_t offset_ = 0;
};

enum FKCalendarUnit : uint32_t {
    FKCalendarUnitYear = 1u << 2,
    FKCalendarUnitMonth = 1u << 3,
    FKCalendarUnitDay = 1u << 4,
    FKCalendarUnitHour = 1u << 5,
    FKCalendarUnitMinute = 1u << 6,
    FKCalendarUnitSecond = 1u << 7,
    FKCalendarUnitWeekday = 1u << 9,
    FKCalendarUnitNanosecond = 1u << 15,
};

// Date components; a field that was not asked for, or not set, holds nothing.
struct FKDateComponents {
    std::optional<int64_t> year, month, day, hour, minute, second, nanosecond;
    std::optional<int64_t> weekday;  // 1 = Sunday ... 7 = Saturday
};

inline constexpr const char* FKCalendarIdentifierGregorian = "gregorian";

class FKCalendar {
  public:
    // A Gregorian calendar in the current local zone; a new object on each call.
    static std::shared_ptr<FKCalendar> currentCalendar();
    // Only FKCalendarIdentifierGregorian is known; nothing for any other identifier.
    static std::shared_ptr<FKCalendar> calendarWithIdentifier(const std::string& identifier);

    const std::string& calendarIdentifier() const { return identifier_; }
    const FKTimeZone& timeZone() const { return zone_; }
    void setTimeZone(const FKTimeZone& zone) { zone_ = zone; }

    // The asked components of the date in this calendar's zone.
    FKDateComponents components(uint32_t units, const FKDate& date) const;
    // The difference from one date to another in the asked units, largest unit first
    // (negative when `to` is earlier).
    FKDateComponents componentsFromDateToDate(uint32_t units, const FKDate& from,
                                              const FKDate& to) const;
    // The date the components name; absent fields count as their smallest value (month and day
    // 1, times 0). Out-of-range fields roll over (day 32 of January is 1 February). Nothing when
    // no year is given or the year lies outside -100000..100000.
    std::optional<FKDate> dateFromComponents(const FKDateComponents& comps) const;
    // The date plus the components' amounts (calendar-aware for years, months and days).
    std::optional<FKDate> dateByAddingComponents(const FKDateComponents& comps,
                                                 const FKDate& date) const;
    // Midnight that starts the date's day in this calendar's zone.
    FKDate startOfDayForDate(const FKDate& date) const;
    bool isDate(const FKDate& a, const FKDate& b, FKCalendarUnit inSameUnit) const;

  private:
    FKCalendar() = default;
    std::string identifier_ = FKCalendarIdentifierGregorian;
    FKTimeZone zone_;
};
