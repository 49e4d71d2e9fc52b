// Points in time: absolute time in seconds since the platform's reference date,
// 2001-01-01 00:00:00 UTC (a small value class).
#pragma once

#include <compare>
#include <functional>
#include <string>

using FKTimeInterval = double;

// Seconds from 1970-01-01 00:00:00 UTC to the reference date.
inline constexpr FKTimeInterval FKTimeIntervalSince1970 = 978307200.0;

// Current absolute time (seconds since the reference date), from the installed clock.
FKTimeInterval FKAbsoluteTimeGetCurrent();

// Replaces the clock that FKAbsoluteTimeGetCurrent and FKDate::date() read; the function answers
// seconds since the reference date. An empty function restores the real-time clock. The system
// library installs its own clock here, so that a manual clock in tests moves dates too.
void FKSetAbsoluteTimeSource(std::function<FKTimeInterval()> source);

class FKDate {
  public:
    // The reference date itself.
    FKDate() = default;
    explicit FKDate(FKTimeInterval sinceReferenceDate) : t_(sinceReferenceDate) {}

    static FKDate date();  // now
    static FKDate dateWithTimeIntervalSinceNow(FKTimeInterval seconds);
    static FKDate dateWithTimeIntervalSinceReferenceDate(FKTimeInterval seconds);
    static FKDate dateWithTimeIntervalSince1970(FKTimeInterval seconds);
    static FKDate distantPast();
    static FKDate distantFuture();

    FKTimeInterval timeIntervalSinceReferenceDate() const { return t_; }
    FKTimeInterval timeIntervalSince1970() const { return t_ + FKTimeIntervalSince1970; }
    FKTimeInterval timeIntervalSinceNow() const;
    FKTimeInterval timeIntervalSinceDate(const FKDate& other) const { return t_ - other.t_; }
    FKDate dateByAddingTimeInterval(FKTimeInterval seconds) const { return FKDate(t_ + seconds); }

    // "2001-01-01 00:00:00 +0000" (UTC, whole seconds).
    std::string description() const;
    // ISO 8601 form used by XML property lists: "2001-01-01T00:00:00Z".
    std::string ISO8601String() const;
    // Parses the ISO 8601 form above (a fraction of a second is accepted).
    static bool parseISO8601(const std::string& text, FKDate* out);

    friend bool operator==(const FKDate& a, const FKDate& b) { return a.t_ == b.t_; }
    friend auto operator<=>(const FKDate& a, const FKDate& b) { return a.t_ <=> b.t_; }

  private:
    FKTimeInterval t_ = 0;
};
