// The service-change notifier on the manual clock: which changes of a record cache are announced,
// and that each announcement waits 0.5 s and carries the catalogue's name.
#include <gtest/gtest.h>

#include <sstream>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDServicesUpdated.h"
#include "TestDeviceRoot.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKStandInFiles.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"

namespace {

// The IDs are dereferenced unchecked, so these strings must remain valid UUIDs. The last digit
// tells Ada from Bob and Tunes from Waves.
const FKUUID kHome = *FKUUID::initWithUUIDString("11111111-1111-1111-1111-111111111111");
const FKUUID kAda = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000001");
const FKUUID kBob = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000002");
const FKUUID kTunes = *FKUUID::initWithUUIDString("CCCCCCCC-0000-0000-0000-000000000001");
const FKUUID kWaves = *FKUUID::initWithUUIDString("CCCCCCCC-0000-0000-0000-000000000002");
const FKUUID kMusic = *FKUUID::initWithUUIDString(kKorvaneMusicServiceIdentifier);

// Builds the record that says a user has a service. The access token gives the service a private
// value; the journal lines are compared whole, so a token in one would fail the test.
std::shared_ptr<const PVDDefaultsInfo> account(const FKUUID& service, const FKUUID& user,
                                               bool history = false) {
    auto s = std::make_shared<MediaService>(service);
    s->setUpdateListeningHistoryEnabled(history);
    s->setAccessToken("secret");
    auto e = std::make_shared<PVDDefaultsInfo>(s, kHome, user);
    e->setRecordType(PVServiceAccountRecordType);
    return e;
}
// Builds the record that names a user's default service. It does not stand in for an account
// record: a user can have a default without an account for it, which one row below relies on.
std::shared_ptr<const PVDDefaultsInfo> defaultOf(const FKUUID& service, const FKUUID& user) {
    auto e =
        std::make_shared<PVDDefaultsInfo>(std::make_shared<MediaService>(service), kHome, user);
    e->setRecordType(PVDefaultServiceRecordType);
    return e;
}

std::string journalPath() {
    return FKDevicePath("/var/db/provisa/service-updates.log");
}
// Broadcasts are observed through this journal, one line per announcement in the order they were
// made.
std::vector<std::string> announcements() {
    return FKReadLines(journalPath());
}
// Builds the expected journal line: the call, the service ID and the user ID, separated by single
// spaces.
std::string line(const char* call, const FKUUID& service, const FKUUID& user) {
    return std::string(call) + " " + service.UUIDString() + " " + user.UUIDString();
}

class ServicesUpdated : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unlink(journalPath().c_str());
        // Registration comes first because the catalogue entry stored next is archived, and an
        // object of an unregistered class can't be.
        ProvisaRegisterSecureCodingClasses();
        auto tunes = std::make_shared<PVPublicDBInfo>("Tunes", kTunes.UUIDString());
        // The catalogue holds Tunes only, so Waves is the service without an entry.
        PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(
            FKValue(FKArray{FKValue(tunes)}), kPublicDBDataDefaultsKey);
        names_.clear();
        // Replaces the record layer's way of filling a service and notes the resulting name. The
        // lambda captures the fixture, so TearDown must restore the default before the fixture is
        // destroyed.
        PVDServicesUpdated::setPopulator(
            [this](MediaService& s, const auto& info, const FKUUID&, const FKUUID&) {
                // info is null for a service missing from the catalogue; the name then stays as it
                // was and is noted all the same.
                if (info) s.setServiceName(info->serviceName());
                names_.push_back(s.serviceName());
            });
    }
    void TearDown() override {
        PVDServicesUpdated::setPopulator(nullptr);
        PVDDefaultsManager::sharedManager()->removeObjectForDefault(kPublicDBDataDefaultsKey);
        ::unlink(journalPath().c_str());
    }
    std::vector<std::string> names_;
};

TEST_F(ServicesUpdated, EachKindOfChangeIsAnnouncedOnce) {
    const char* changed = "mediaServiceChanged:homeUserID:";
    const char* removed = "mediaServiceRemoved:homeUserID:";
    const char* byDefault = "defaultMediaServiceUpdated:homeUserID:";
    struct Row {
        const char* what;
        PVDDefaultsInfoList cached, updated;
        std::vector<std::string> expected;
    };
    // Several rows expect silence. Swapping Tunes for Waves leaves one record on both sides, so it
    // counts as neither an addition nor a removal. Dropping Bob's Tunes shortens the list from two
    // to one, but Ada's record still carries that service ID, so nothing is missing. A new default
    // is announced only if the user also has an account record for it.
    const std::vector<Row> rows = {
        {"a service added",
         {account(kTunes, kAda)},
         {account(kTunes, kAda), account(kWaves, kAda)},
         {line(changed, kWaves, kAda)}},
        {"a service removed",
         {account(kTunes, kAda), account(kWaves, kBob)},
         {account(kTunes, kAda)},
         {line(removed, kWaves, kBob)}},
        {"first-party music comes and goes unannounced",
         {account(kTunes, kAda)},
         {account(kMusic, kAda), account(kTunes, kAda)},
         {}},
        {"one replaced by another: the lengths are equal",
         {account(kTunes, kAda)},
         {account(kWaves, kAda)},
         {}},
        {"the listening-history flag flips",
         {account(kTunes, kAda, false)},
         {account(kTunes, kAda, true)},
         {line(changed, kTunes, kAda)}},
        {"the default moves to a service the user has",
         {account(kTunes, kAda), account(kWaves, kAda), defaultOf(kTunes, kAda)},
         {account(kTunes, kAda), account(kWaves, kAda), defaultOf(kWaves, kAda)},
         {line(byDefault, kWaves, kAda)}},
        {"the default moves to a service without its account record",
         {account(kTunes, kAda), defaultOf(kTunes, kAda)},
         {account(kTunes, kAda), defaultOf(kWaves, kAda)},
         {}},
        {"a first default counts as a change",
         {account(kTunes, kAda)},
         {account(kTunes, kAda), defaultOf(kTunes, kAda)},
         {line(byDefault, kTunes, kAda)}},
        {"the same service of two users removed for one",
         {account(kTunes, kAda), account(kTunes, kBob)},
         {account(kTunes, kAda)},
         {}},
    };
    // Declared before the first comparison, so the delayed announcements are timed by this clock.
    ManualClock clock;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(journalPath().c_str());
        // The updated list comes first here, although the rows put the cached one first. The
        // returned pointer is gone after this statement, so the delayed announcements can't rely
        // on the caller to keep the notifier alive.
        PVDServicesUpdated::servicesUpdated(row.updated, row.cached)->processChangesInServices();
        clock.advance(0.49);
        EXPECT_TRUE(announcements().empty()) << "nothing before 0.5 s";
        // 0.49 and 0.02 make 0.51 s, just past the delay, so this row's announcements are out
        // before the next row deletes the journal.
        clock.advance(0.02);
        EXPECT_EQ(announcements(), row.expected);
    }
}

TEST_F(ServicesUpdated, AnAnnouncedServiceIsFilledFromTheCatalogue) {
    ManualClock clock;
    // With an empty cache both services count as added, which gives one service with a catalogue
    // entry and one without.
    PVDServicesUpdated::servicesUpdated({account(kTunes, kAda), account(kWaves, kAda)}, {})
        ->processChangesInServices();
    // Exactly 0.5 s is enough: the announcement is due at that moment, not after it.
    clock.advance(0.5);
    // The names follow the order of the updated list. Waves is announced even though its name is
    // empty, as the count of two below confirms.
    EXPECT_EQ(names_, (std::vector<std::string>{"Tunes", ""})) << "no catalogue entry for Waves";
    EXPECT_EQ(announcements().size(), 2u);
}

}  // namespace
