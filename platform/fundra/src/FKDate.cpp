/*
 * Holds points in time as seconds from a reference date, converts them to and from Unix time by a
 * constant offset, and writes and parses them as UTC text. The current time comes from one
 * function, which asks a replaceable process-wide source first and the system clock otherwise. A
 * mutex guards the pointer to that source.
 */
#include "fundra/FKDate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "Civil.h"
#include "fundra/FKProcessShared.h"

using fundra_internal::civilFromDays;
using fundra_internal::daysFromCivil;

namespace {
std::mutex gClockMutex;
std::shared_ptr<const std::function<FKTimeInterval()>>& clockSource() {
    // Never destroyed: any thread may read the clock while the process exits.
    static FKNoDestroy<std::shared_ptr<const std::function<FKTimeInterval()>>> source;
    return source.get();
}

std::string formatUTC(FKTimeInterval t, bool iso) {
    // Rounding down rather than towards zero keeps times before 1970 right: half a second before
    // it becomes -1, which prints as 23:59:59 of the day before.
    double unix = std::floor(t + FKTimeIntervalSince1970);
    // Casting a NaN, an infinity or an out-of-range double to int64_t is undefined, so such values
    // get a fixed text instead.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e15) return iso ? "0000-00-00T00:00:00Z" : "?";
    int64_t secs = static_cast<int64_t>(unix);
    // Floored division keeps rem within 0 to 86399: secs = -1 gives days = -1 and rem = 86399.
    int64_t days = fundra_internal::floorDiv(secs, 86400);
    int64_t rem = secs - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    char buf[80];
    if (iso)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                      static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                      static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld +0000",
                      static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                      static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    return buf;
}
}  // namespace

FKTimeInterval FKAbsoluteTimeGetCurrent() {
    // This copy keeps the function alive if another thread replaces the source during the call.
    // Running it unlocked also lets it set a new source without deadlock.
    std::shared_ptr<const std::function<FKTimeInterval()>> source;
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        source = clockSource();
    }
    if (source) return (*source)();  // called without the lock held
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) - FKTimeIntervalSince1970 +
           static_cast<double>(ts.tv_nsec) / 1e9;
}

void FKSetAbsoluteTimeSource(std::function<FKTimeInterval()> source) {
    // An empty function is stored as a null pointer, which brings back the system clock.
    auto next = source ? std::make_shared<const std::function<FKTimeInterval()>>(std::move(source))
                       : nullptr;
    std::lock_guard<std::mutex> lock(gClockMutex);
    clockSource() = std::move(next);
}

FKDate FKDate::date() {
    return FKDate(FKAbsoluteTimeGetCurrent());
}
FKDate FKDate::dateWithTimeIntervalSinceNow(FKTimeInterval s) {
    return FKDate(FKAbsoluteTimeGetCurrent() + s);
}
FKDate FKDate::dateWithTimeIntervalSinceReferenceDate(FKTimeInterval s) {
    return FKDate(s);
}
FKDate FKDate::dateWithTimeIntervalSince1970(FKTimeInterval s) {
    return FKDate(s - FKTimeIntervalSince1970);
}
FKDate FKDate::distantPast() {
    return FKDate(-63114076800.0);
}
FKDate FKDate::distantFuture() {
    return FKDate(63113904000.0);
}
FKTimeInterval FKDate::timeIntervalSinceNow() const {
    return t_ - FKAbsoluteTimeGetCurrent();
}

std::string FKDate::description() const {
    return formatUTC(t_, false);
}
std::string FKDate::ISO8601String() const {
    return formatUTC(t_, true);
}

bool FKDate::parseISO8601(const std::string& text, FKDate* out) {
    long long y;
    unsigned mo, d, h, mi, s;
    int n = 0;
    // %n stores how many characters were consumed and is not counted among the six fields.
    if (std::sscanf(text.c_str(), "%6lld-%2u-%2uT%2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &n) !=
            6 ||
        n <= 0)
        return false;
    double frac = 0;
    size_t pos = static_cast<size_t>(n);
    if (pos < text.size() && text[pos] == '.') {
        // The slice starts at the dot, so ".25Z" hands ".25" to strtod. At most 63 digits are
        // taken, and a longer run then fails the check for 'Z'.
        size_t start = pos;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 64) ++pos;
        frac = std::strtod(text.substr(start, pos - start).c_str(), nullptr);
    }
    // The 'Z' must be the last character, so offsets such as "+01:00" are refused.
    if (pos + 1 != text.size() || text[pos] != 'Z') return false;
    // Second 60 is let through for leap seconds and lands on the start of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    int64_t days = daysFromCivil(y, mo, d);
    double unix = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s + frac;
    // A null out just validates the text; on failure *out keeps its old value.
    if (out) *out = FKDate(unix - FKTimeIntervalSince1970);
    return true;
}
