// The exported object of one connection: answers from the keychain cache (or the internal
// overrides) and refreshes the cache from the configuration bag at most once per calendar day,
// after replying.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "PRPrivgateProtocol.h"
#include "fundra/FKDate.h"
#include "korvanemediaservices/QSVBag.h"

inline constexpr const char* kPrivgateEnforcedKey = "Privgate.enforced";
inline constexpr const char* kPrivgateReasonCodeKey = "Privgate.reasonCode";
inline constexpr const char* kPrivgateLastBagLookupKey = "Privgate.lastBagLookup";
inline constexpr const char* kPrivoraSuite = "com.korvane.Privora";

class PRPrivgate final : public PRPrivgateProtocol, public QSVBagConsumer {
  public:
    void appTrackingEnforcement(std::function<void(bool, int64_t, bool)> reply) override;

    bool isInternalInstall() const;
    // Calendar days between the two dates' start of day; 0 when the first is absent.
    int64_t numberOfDayFrom(const std::optional<FKDate>& date, const FKDate& now) const;

    static const std::string& bagSubProfile();
    static const std::string& bagSubProfileVersion();
    static std::shared_ptr<QSVBag> privoraBag();
    static bool isPrivoraEnforced();
    static int64_t privoraEnforcementReason();
    static int64_t reasonCodeFromNumberValue(const FKValue& number);
};
