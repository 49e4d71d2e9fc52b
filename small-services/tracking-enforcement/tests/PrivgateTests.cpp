// The tracking answer in-process, on a temporary device root under the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "PRKeychainStore.h"
#include "PRPrivgate.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKCalendar.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKUserDefaults.h"
#include "guardra/GuardraTesting.h"
#include "korvanemediaservices/KorvaneMediaServicesTesting.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

namespace {

using Answer = std::tuple<bool, int64_t, bool>;

// Gives a UTC wall-clock time as seconds from the reference date, the unit ManualClock takes;
// setting the zone keeps the result independent of the machine's own.
double utc(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    auto calendar = FKCalendar::currentCalendar();
    calendar->setTimeZone(FKTimeZone::UTC());
    FKDateComponents c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    return calendar->dateFromComponents(c)->timeIntervalSinceReferenceDate();
}

// Every test gets its own fixture object, so root_ starts as a new device root each time. Members
// are built before SetUp runs, so the root is in place when the bag is written.
class Privgate : public ::testing::Test {
  protected:
    // The bag's values (false, 1002) differ from the default answer (true, 0), so a test can see
    // which of the two it got.
    void SetUp() override { writeBag(false, 1002); }

    static void writeBag(bool enforced, int64_t reason) {
        ASSERT_TRUE(QSVTestingWriteBag(
            "Privora", "1",
            FKValue(FKDictionary{
                {"IsPrivoraEnforced", FKValue(enforced)},
                {"PrivoraEnforcementReason", FKValue(static_cast<long long>(reason))}})));
    }
    // Asks through a new PRPrivgate each time, so what one request leaves for the next must lie
    // outside the object. The callback writes to locals by reference and has to run exactly once
    // before the call returns; a reason of -1 would mean it never ran.
    static Answer ask() {
        Answer a{false, -1, false};
        int calls = 0;
        PRPrivgate().appTrackingEnforcement([&](bool e, int64_t r, bool notCached) {
            a = {e, r, notCached};
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        return a;
    }
    static FKValue item(const char* key) {
        FKErrorPtr error;
        return PRKeychainStore::objectForKey(key, &error);
    }

    FKTemporaryDeviceRoot root_{"privgate"};
};

}  // namespace

// The refresh follows the calendar day and not 24 elapsed hours: the lookup at 00:01 is still
// fresh at 23:59 but stale at 00:00, only 23 h 59 min after it.
TEST_F(Privgate, TheFirstRequestOfADayAnswersThenRefreshesFromTheBag) {
    ManualClock clock(utc(2026, 12, 26, 0, 1));
    EXPECT_EQ(ask(), Answer(true, 0, true));  // nothing cached yet
    EXPECT_EQ(QSVTestingReads(), (std::vector<std::string>{"Privora 1 IsPrivoraEnforced",
                                                           "Privora 1 PrivoraEnforcementReason"}));
    EXPECT_EQ(item("Privgate.enforced"), FKValue(false));
    EXPECT_EQ(item("Privgate.reasonCode").integerValue(), 1002);
    EXPECT_EQ(item("Privgate.lastBagLookup"), FKValue(FKDate::date()));

    clock.advance(23 * 3600 + 57 * 60);  // 23:58 the same day
    writeBag(true, 1001);
    EXPECT_EQ(ask(), Answer(false, 1002, false));
    clock.advance(60);  // 23:59
    EXPECT_EQ(ask(), Answer(false, 1002, false));
    EXPECT_EQ(QSVTestingReads().size(), 2u) << "no bag access on the same day";

    clock.advance(60);  // 00:00 the next day: the cached answer, then a refresh
    EXPECT_EQ(ask(), Answer(false, 1002, false));
    // Reads add up over the test: two keys per refresh, so 2 + 2 = 4.
    EXPECT_EQ(QSVTestingReads().size(), 4u);
    // The new bag values show one request after the refresh that fetched them.
    EXPECT_EQ(ask(), Answer(true, 1001, false));
}

// With the last lookup three days in the future the day difference is -3, and a request takes the
// cached values without reading the bag.
TEST_F(Privgate, AClockSetBackDoesNotRefresh) {
    ManualClock clock(utc(2026, 6, 1, 12, 0));
    PRKeychainStore::setObject(FKValue(true), "Privgate.enforced");
    PRKeychainStore::setObject(FKValue(1001), "Privgate.reasonCode");
    PRKeychainStore::setObject(FKValue(FKDate::date().dateByAddingTimeInterval(3 * 86400)),
                               "Privgate.lastBagLookup");
    EXPECT_EQ(ask(), Answer(true, 1001, false));
    EXPECT_TRUE(QSVTestingReads().empty());
    PRPrivgate p;
    EXPECT_EQ(p.numberOfDayFrom(FKDate::date().dateByAddingTimeInterval(3 * 86400), FKDate::date()),
              -3);
    // A missing date counts as 0 days, yet a request without a stored lookup date does refresh, so
    // the 0 alone does not decide.
    EXPECT_EQ(p.numberOfDayFrom(std::nullopt, FKDate::date()), 0);
}

// Only 1001 and 1002 pass the filter; 1003 or -1001 becomes 0 while the enforced flag and the
// cached mark stay as they were.
TEST_F(Privgate, CachedReasonsAreFiltered) {
    ManualClock clock(utc(2026, 3, 3, 9, 0));
    for (int64_t reason : {1001, 1002, 1003, 0, -1001}) {
        SCOPED_TRACE(reason);
        PRKeychainStore::setObject(FKValue(true), "Privgate.enforced");
        PRKeychainStore::setObject(FKValue(static_cast<long long>(reason)), "Privgate.reasonCode");
        PRKeychainStore::setObject(FKValue(FKDate::date()), "Privgate.lastBagLookup");
        EXPECT_EQ(ask(), Answer(true, reason == 1001 || reason == 1002 ? reason : 0, false));
    }
    for (const FKValue& v : {FKValue(1001.0), FKValue(true), FKValue("1001"), FKValue()})
        EXPECT_EQ(PRPrivgate::reasonCodeFromNumberValue(v),
                  v.isNumber() && v.integerValue() == 1001 ? 1001 : 0);
}

// One bad item spoils the whole answer: the stored false is not used, and the default (true, 0)
// comes back marked as not cached.
TEST_F(Privgate, OneUnreadableItemGivesTheDefaultAndTheErrorCarriesOver) {
    ManualClock clock(utc(2026, 3, 3, 9, 0));
    PRKeychainStore::setObject(FKValue(false), "Privgate.enforced");
    PRKeychainStore::setObject(FKValue(FKDate::date()), "Privgate.lastBagLookup");
    // The reason item holds a text, which the cache never stores and does not accept.
    auto bad = FKKeyedArchiver::archivedDataWithRootObject(FKValue("1001"), true);
    ASSERT_TRUE(bad);
    PRKeychainStore::_writeDataToKeychain("Privgate.reasonCode", &*bad);
    FKErrorPtr error;
    EXPECT_TRUE(PRKeychainStore::objectForKey("Privgate.reasonCode", &error).isNone());
    EXPECT_TRUE(error);
    EXPECT_EQ(ask(), Answer(true, 0, true));
    EXPECT_TRUE(QSVTestingReads().empty()) << "the last lookup is today: no refresh";

    // A missing item: the error of the keychain, code -25300.
    PRKeychainStore::setObject(FKValue(), "Privgate.reasonCode");
    error = nullptr;
    EXPECT_TRUE(PRKeychainStore::objectForKey("Privgate.reasonCode", &error).isNone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "PRKeychainStoreErrorDomain");
    EXPECT_EQ(error->code(), -25300);
    EXPECT_EQ(ask(), Answer(true, 0, true));
    // A later successful read keeps the earlier error.
    EXPECT_FALSE(PRKeychainStore::objectForKey("Privgate.enforced", &error).isNone());
    EXPECT_EQ(error->code(), -25300);
}

// Overrides need an internal install and both keys; they then replace the cached values and the
// bag altogether.
TEST_F(Privgate, InternalOverridesOnlyOnInternalInstalls) {
    ManualClock clock(utc(2026, 3, 3, 9, 0));
    auto suite = FKUserDefaults::initWithSuiteName("com.korvane.Privora");
    ASSERT_TRUE(suite->setObject(FKValue(false), "TrackingEnforced"));
    ASSERT_TRUE(suite->setObject(FKValue(4242), "ReasonCode"));

    EXPECT_EQ(ask(), Answer(true, 0, true)) << "not internal: the overrides are ignored";
    EXPECT_EQ(QSVTestingReads().size(), 2u);

    root_.write("etc/devquery.conf", "korvane-internal-install = 1\n");
    QSVTestingClearReads();
    // Without a lookup date a refresh would be due, so the absence of reads below is down to the
    // override.
    PRKeychainStore::setObject(FKValue(), "Privgate.lastBagLookup");
    EXPECT_EQ(ask(), Answer(false, 4242, true));  // unfiltered
    EXPECT_TRUE(QSVTestingReads().empty());
    EXPECT_TRUE(item("Privgate.lastBagLookup").isNone()) << "no refresh on the override path";

    suite->removeObjectForKey("ReasonCode");
    // The first refresh left false and 1002 in the keychain, but with no lookup date the default
    // is answered.
    EXPECT_EQ(ask(), Answer(true, 0, true));  // only one key: the normal path
    EXPECT_EQ(QSVTestingReads().size(), 2u);
}

// A failed bag lookup stores its fallbacks, true and 0, so the second request gives the same
// values but now counts them as cached.
TEST_F(Privgate, BagFailuresAreCachedAsTheirFallbacks) {
    ManualClock clock(utc(2026, 3, 3, 9, 0));
    ASSERT_TRUE(QSVTestingWriteBag("Privora", "1", FKValue()));
    LogCapture log;
    EXPECT_EQ(ask(), Answer(true, 0, true));
    EXPECT_TRUE(log.containsFragment(
        "PRPrivgate: Unable to get the 'IsPrivoraEnforced' value from the bag. Error:"));
    EXPECT_TRUE(log.containsFragment(
        "PRPrivgate: Unable to get the 'PrivoraEnforcementReason' value from the bag. Error:"));
    EXPECT_EQ(ask(), Answer(true, 0, false));

    // Values of the wrong kind count as missing; 1003 from the bag is stored as 0.
    ASSERT_TRUE(
        QSVTestingWriteBag("Privora", "1",
                           FKValue(FKDictionary{{"IsPrivoraEnforced", FKValue("no")},
                                                {"PrivoraEnforcementReason", FKValue(1003)}})));
    EXPECT_TRUE(PRPrivgate::isPrivoraEnforced());
    EXPECT_EQ(PRPrivgate::privoraEnforcementReason(), 0);
    EXPECT_TRUE(QSVEphemeralDefaults::preferEphemeralURLSessions());
}

// With a readable keychain the second request would give (false, 1002, false) from the first
// refresh; here every request falls back to the default.
TEST_F(Privgate, AnUnreadableKeychainGivesTheDefaultEveryTime) {
    ManualClock clock(utc(2026, 3, 3, 9, 0));
    EXPECT_EQ(ask(), Answer(true, 0, true));
    std::string file = GuardraTestingKeychainPath();
    ASSERT_FALSE(file.empty());
    { std::ofstream(file, std::ios::trunc) << "not a keychain"; }
    // Asked twice, since a request that repaired the store would show only in the one after it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ask(), Answer(true, 0, true));
}
