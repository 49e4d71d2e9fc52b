// The rotation span of a scheme that contains a date.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "fundra/FKCalendar.h"
#include "fundra/FKDate.h"

class LGIDScheme;

class LGIDSpan {
  public:
    uint64_t serialNumber = 0;
    std::optional<FKDate> startDate;
    std::optional<FKDate> endDate;
    std::optional<FKDate> referenceDate;

    static LGIDSpan spanForScheme(const LGIDScheme& scheme, const FKDate& date,
                                  const std::optional<FKDate>& referenceDate);
    // The process's shared Gregorian calendar in the current local time zone.
    static std::shared_ptr<const FKCalendar> localCalendar();
};

// Seconds to a count, truncated toward zero and saturated: NaN and negative values give 0,
// values past the range the largest count.
uint64_t LGSaturatingUnsigned(double value);
