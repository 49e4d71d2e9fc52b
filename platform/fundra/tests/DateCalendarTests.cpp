/*
 * Checks dates, their ISO 8601 text and calendar arithmetic against fixed instants. A date is a
 * count of seconds from the start of 2001 in UTC, while the calendar turns such an instant into
 * local fields and back. The calendar tests share a fixture that sets the process time zone before
 * each test and restores it afterwards. They write their instants in UTC, so each expected local
 * value shows the zone offset at work.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "fundra/FKCalendar.h"
#include "fundra/FKDate.h"

TEST(FKDateTest, ReferenceDateAnd1970) {
    // The 31 years from 1970 to 2001 hold 8 leap days: 31 * 365 + 8 = 11323 days, times 86400 is
    // 978307200 seconds.
    EXPECT_EQ(FKDate().timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(FKDate::dateWithTimeIntervalSince1970(0).timeIntervalSinceReferenceDate(),
              -978307200.0);
    EXPECT_EQ(FKDate().description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(FKDate::dateWithTimeIntervalSince1970(0).ISO8601String(), "1970-01-01T00:00:00Z");
    // Fractions round down, not towards zero: half a second before the reference date still
    // belongs to the last second of 2000.
    EXPECT_EQ(FKDate(-0.5).description(), "2000-12-31 23:59:59 +0000");
    FKDate d = FKDate(100).dateByAddingTimeInterval(23.5);
    EXPECT_EQ(d.timeIntervalSinceDate(FKDate(100)), 23.5);
    EXPECT_LT(FKDate::distantPast(), FKDate());
    EXPECT_GT(FKDate::distantFuture(), FKDate::date());
}

TEST(FKDateTest, ISO8601Parsing) {
    FKDate d;
    ASSERT_TRUE(FKDate::parseISO8601("2024-02-29T12:30:15Z", &d));
    EXPECT_EQ(d.ISO8601String(), "2024-02-29T12:30:15Z");
    ASSERT_TRUE(FKDate::parseISO8601("2001-01-01T00:00:00.25Z", &d));
    EXPECT_EQ(d.timeIntervalSinceReferenceDate(), 0.25);
    // The whole string must match: a missing time or zone, a field out of range and trailing text
    // are each refused.
    for (const char* bad : {"", "2024-02-29", "2024-13-01T00:00:00Z", "2024-02-29T12:30:15",
                            "2024-02-29T25:00:00Z", "2024-02-29T12:30:15Zjunk"})
        EXPECT_FALSE(FKDate::parseISO8601(bad, &d)) << bad;
}

TEST(FKDateTest, InstalledClockMovesDates) {
    double now = 1000;
    // The lambda holds a reference to a local variable, so assigning to now moves the clock, and
    // the source must be replaced before this test returns.
    FKSetAbsoluteTimeSource([&] { return now; });
    EXPECT_EQ(FKDate::date().timeIntervalSinceReferenceDate(), 1000);
    now = 1090;
    EXPECT_EQ(FKDate::dateWithTimeIntervalSinceNow(10).timeIntervalSinceReferenceDate(), 1100);
    EXPECT_EQ(FKDate(1000).timeIntervalSinceNow(), -90);
    FKSetAbsoluteTimeSource(nullptr);
    EXPECT_GT(FKAbsoluteTimeGetCurrent(), 7e8);  // after 2023
}

class FKCalendarTest : public ::testing::Test {
  protected:
    // The zone is 5 hours behind UTC, with daylight saving from the second Sunday of March to the
    // first Sunday of November. The old value is copied into a string because setenv may
    // invalidate the pointer from getenv.
    void SetUp() override {
        const char* old = getenv("TZ");
        hadTZ_ = old != nullptr;
        if (old) oldTZ_ = old;
        // New York rules without depending on the zone database.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        tzset();
    }
    // An unset TZ differs from an empty one, so hadTZ_ decides between restoring and removing it.
    // The C library takes up the change at tzset.
    void TearDown() override {
        if (hadTZ_)
            setenv("TZ", oldTZ_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // ASSERT_TRUE cannot be used in a function that returns a value, so a bad string is recorded
    // as a failure and the test runs on.
    static FKDate utc(const char* iso) {
        FKDate d;
        EXPECT_TRUE(FKDate::parseISO8601(iso, &d)) << iso;
        return d;
    }
    bool hadTZ_ = false;
    std::string oldTZ_;
};

TEST_F(FKCalendarTest, ComponentsInLocalZone) {
    auto cal = FKCalendar::currentCalendar();
    EXPECT_EQ(cal->timeZone().name(), "EST5EDT,M3.2.0,M11.1.0");
    auto all = FKCalendarUnitYear | FKCalendarUnitMonth | FKCalendarUnitDay | FKCalendarUnitHour |
               FKCalendarUnitMinute | FKCalendarUnitSecond | FKCalendarUnitWeekday;
    // 03:30 UTC on 1 January is still 31 December in New York.
    auto c = cal->components(all, utc("2025-01-01T03:30:07Z"));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 12);
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.hour, 22);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.second, 7);
    // Weekdays count from Sunday as 1.
    EXPECT_EQ(c.weekday, 3);  // Tuesday
    auto only = cal->components(FKCalendarUnitDay, utc("2025-01-01T03:30:07Z"));
    EXPECT_FALSE(only.year);
    EXPECT_EQ(only.day, 31);
}

TEST_F(FKCalendarTest, DaysAcrossDaylightSavingAreCalendarDays) {
    auto cal = FKCalendar::currentCalendar();
    // The day that springs forward is 23 hours long.
    FKDate start = cal->startOfDayForDate(utc("2025-03-09T15:00:00Z"));
    // Midnight is 05:00 UTC before the clocks change and 04:00 UTC after it, hence the 23 hours
    // below. Adding 86400 seconds would land on 01:00 local time.
    EXPECT_EQ(start, utc("2025-03-09T05:00:00Z"));
    FKDateComponents oneDay;
    oneDay.day = 1;
    auto next = cal->dateByAddingComponents(oneDay, start);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->timeIntervalSinceDate(start), 23 * 3600);
    EXPECT_EQ(*next, utc("2025-03-10T04:00:00Z"));
    // Whole days between the starts of two days.
    auto diff = cal->componentsFromDateToDate(FKCalendarUnitDay, start, *next);
    // Dividing the 23 hours by 24 would give 0, so days must be counted on the calendar.
    EXPECT_EQ(diff.day, 1);
    auto back = cal->componentsFromDateToDate(FKCalendarUnitDay, *next, start);
    EXPECT_EQ(back.day, -1);
    // A later time on the same day is 0 days.
    EXPECT_EQ(cal->componentsFromDateToDate(FKCalendarUnitDay, start,
                                            start.dateByAddingTimeInterval(20 * 3600))
                  .day,
              0);
}

TEST_F(FKCalendarTest, DateFromComponentsRollsOverAndRefusesNonsense) {
    auto cal = FKCalendar::currentCalendar();
    FKDateComponents c;
    c.year = 2025;
    c.month = 1;
    c.day = 32;
    auto d = cal->dateFromComponents(c);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, utc("2025-02-01T05:00:00Z"));
    // Month 13 of 2025 carries into January 2026, as day 32 carried into February.
    c.month = 13;
    c.day = 1;
    EXPECT_EQ(*cal->dateFromComponents(c), utc("2026-01-01T05:00:00Z"));
    FKDateComponents none;
    EXPECT_FALSE(cal->dateFromComponents(none));
    // A year of 2^40 must be refused, not wrapped into some valid date.
    none.year = 1LL << 40;
    EXPECT_FALSE(cal->dateFromComponents(none));
    FKDateComponents months;
    months.month = 1;
    // 31 January plus a month is the last day of February.
    auto feb = cal->dateByAddingComponents(months, utc("2024-01-31T17:00:00Z"));
    ASSERT_TRUE(feb);
    EXPECT_EQ(*feb, utc("2024-02-29T17:00:00Z"));
    // Larger units are taken first: a month from 31 January gives 29 February, two days more give
    // 2 March, and one hour is left.
    auto span =
        cal->componentsFromDateToDate(FKCalendarUnitMonth | FKCalendarUnitDay | FKCalendarUnitHour,
                                      utc("2024-01-31T17:00:00Z"), utc("2024-03-02T18:00:00Z"));
    EXPECT_EQ(span.month, 1);
    EXPECT_EQ(span.day, 2);
    EXPECT_EQ(span.hour, 1);
}

TEST_F(FKCalendarTest, SameUnitComparison) {
    auto cal = FKCalendar::currentCalendar();
    FKDate lateEvening = utc("2025-01-01T03:30:00Z");  // 22:30 on 31 December locally
    FKDate midnight = utc("2025-01-01T05:00:00Z");     // 00:00 on 1 January locally
    EXPECT_FALSE(cal->isDate(lateEvening, midnight, FKCalendarUnitDay));
    // Both instants fall on 1 January in UTC, so these two checks fail if the comparison ignores
    // the local zone.
    EXPECT_FALSE(cal->isDate(lateEvening, midnight, FKCalendarUnitYear));
    EXPECT_TRUE(cal->isDate(lateEvening, utc("2025-01-01T04:59:59Z"), FKCalendarUnitDay));
    // Locally these are 22:30 and 23:59:59, the same day but different hours.
    EXPECT_FALSE(cal->isDate(lateEvening, utc("2025-01-01T04:59:59Z"), FKCalendarUnitHour));
    EXPECT_TRUE(cal->isDate(midnight, utc("2025-01-31T05:00:00Z"), FKCalendarUnitMonth));
}

TEST_F(FKCalendarTest, LocalZoneChangeIsVisible) {
    // This value must keep the zone it was made with, or the comparison after the switch would
    // find no difference.
    auto before = FKTimeZone::localTimeZone();
    setenv("TZ", "UTC0", 1);
    tzset();
    auto after = FKTimeZone::localTimeZone();
    EXPECT_FALSE(before == after);
    auto cal = FKCalendar::currentCalendar();
    EXPECT_EQ(cal->components(FKCalendarUnitHour, utc("2025-01-01T03:30:07Z")).hour, 3);
    auto fixed = FKCalendar::currentCalendar();
    // A zone set on the calendar wins over the process zone: 03:30 UTC is hour 4 at one hour east.
    fixed->setTimeZone(FKTimeZone::timeZoneForSecondsFromGMT(3600));
    EXPECT_EQ(fixed->components(FKCalendarUnitHour, utc("2025-01-01T03:30:07Z")).hour, 4);
    EXPECT_EQ(fixed->timeZone().name(), "GMT+0100");
}
