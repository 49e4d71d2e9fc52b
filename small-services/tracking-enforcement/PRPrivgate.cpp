/*
 * Works out the answer from the first source that has one, replies, and only then does the slow
 * work of asking the bag, so a caller does not wait for it. The values fetched go through
 * PRKeychainStore and serve later requests, also those of other connections. If the bag gives no
 * value, the defaults, enforced and reason 0, are stored in the same way.
 */
#include "PRPrivgate.h"

#include <errno.h>

#include <mutex>

#include "PRKeychainStore.h"
#include "fundra/FKCalendar.h"
#include "fundra/FKUserDefaults.h"
#include "system/Log.h"
#include "system/Variant.h"

void PRPrivgate::appTrackingEnforcement(std::function<void(bool, int64_t, bool)> reply) {
    if (isInternalInstall()) {
        auto overrides = FKUserDefaults::initWithSuiteName(kPrivoraSuite);
        // Both keys must be present, or the cache is used. The override reason is passed on
        // unfiltered, so 77 stays 77, and the return also skips the refresh.
        if (overrides && overrides->objectForKey("TrackingEnforced") &&
            overrides->objectForKey("ReasonCode")) {
            reply(overrides->boolForKey("TrackingEnforced"), overrides->integerForKey("ReasonCode"),
                  true);
            return;
        }
    }
    const FKDate now = FKDate::date();
    // The three reads share this slot, and a successful read does not clear it. One missing item
    // is therefore enough for the default reply of true, 0, true.
    FKErrorPtr error;
    FKValue enforced = PRKeychainStore::objectForKey(kPrivgateEnforcedKey, &error);
    FKValue reason = PRKeychainStore::objectForKey(kPrivgateReasonCodeKey, &error);
    FKValue lastLookup = PRKeychainStore::objectForKey(kPrivgateLastBagLookupKey, &error);
    std::optional<FKDate> last = lastLookup.asDate();
    if (enforced.isNumber() && last && !error)
        reply(enforced.boolValue(), reasonCodeFromNumberValue(reason), false);
    else
        reply(true, 0, true);

    // The test for an absent date is needed because numberOfDayFrom returns 0 for it, which would
    // look like a lookup made today.
    if (!last || numberOfDayFrom(last, now) > 0) {
        bool enforcedNow = isPrivoraEnforced();
        int64_t reasonNow = privoraEnforcementReason();
        PRKeychainStore::setObject(FKValue(enforcedNow), kPrivgateEnforcedKey);
        PRKeychainStore::setObject(FKValue(static_cast<long long>(reasonNow)),
                                   kPrivgateReasonCodeKey);
        // Written last: if the process ends before this, the date is still old or absent and a
        // later request repeats the refresh.
        PRKeychainStore::setObject(FKValue(now), kPrivgateLastBagLookupKey);
    }
}

bool PRPrivgate::isInternalInstall() const {
    return DQGetBoolAnswer("korvane-internal-install");
}

// Counts midnights, not spans of 24 hours. From 23:50 to 00:10 the next day is 1, though only 20
// minutes passed; from 00:10 to 23:50 on one day is 0. A date later than today gives a negative
// number.
int64_t PRPrivgate::numberOfDayFrom(const std::optional<FKDate>& date, const FKDate& now) const {
    if (!date) return 0;
    auto calendar = FKCalendar::currentCalendar();
    FKDateComponents d = calendar->componentsFromDateToDate(
        FKCalendarUnitDay, calendar->startOfDayForDate(*date), calendar->startOfDayForDate(now));
    return d.day.value_or(0);
}

const std::string& PRPrivgate::bagSubProfile() {
    static const std::string profile = "Privora";
    return profile;
}

const std::string& PRPrivgate::bagSubProfileVersion() {
    static const std::string version = "1";
    return version;
}

std::shared_ptr<QSVBag> PRPrivgate::privoraBag() {
    static std::once_flag once;
    // Runs once per process, before the first bag is requested.
    std::call_once(once, [] { QSVEphemeralDefaults::setPreferEphemeralURLSessions(true); });
    auto info = QSVProcessInfo::initWithBundleIdentifier("com.korvane.Privora.Privgate");
    if (info->executableName().empty()) info->setExecutableName(program_invocation_short_name);
    return QSVBag::bagForProfile(bagSubProfile(), bagSubProfileVersion(), info);
}

bool PRPrivgate::isPrivoraEnforced() {
    FKErrorPtr error;
    FKValue v = privoraBag()->boolForKey("IsPrivoraEnforced")->valueWithError(&error);
    if (v.isNone()) {
        os_log(OS_LOG_DEFAULT,
               "%@: Unable to get the 'IsPrivoraEnforced' value from the bag. Error: %@",
               "PRPrivgate", error);
        return true;
    }
    return v.boolValue();
}

int64_t PRPrivgate::privoraEnforcementReason() {
    FKErrorPtr error;
    FKValue v = privoraBag()->integerForKey("PrivoraEnforcementReason")->valueWithError(&error);
    if (v.isNone()) {
        os_log(OS_LOG_DEFAULT,
               "%@: Unable to get the 'PrivoraEnforcementReason' value from the bag. Error: %@",
               "PRPrivgate", error);
        return 0;
    }
    return reasonCodeFromNumberValue(v);
}

// Lets only 1001 and 1002 through; another number, or a value that is no number, becomes 0. It is
// applied to the fetched value and again to the cached one.
int64_t PRPrivgate::reasonCodeFromNumberValue(const FKValue& number) {
    if (!number.isNumber()) return 0;
    int64_t v = number.integerValue();
    return v == 1001 || v == 1002 ? v : 0;
}
