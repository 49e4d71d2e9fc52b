/*
 * Checks how accounts from a JSON fixture are read and then found by home user identifier or by
 * the active flag. Both tests set up a temporary device root before they ask for the shared store.
 * The first mixes usable entries with malformed ones, and the second starts with no fixture and
 * then writes broken ones.
 */
#include <gtest/gtest.h>

#include "accora/AccoraTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "korvanemediaservices/AQAccountStore+KorvaneMediaServices.h"

namespace {

const char* const kAnn = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* const kBob = "7A0B2C3D-1111-2222-3333-444455556666";
const char* const kEve = "00000000-1111-2222-3333-444455556666";

TEST(AQAccountStore, FindsTheAccountOfAHomeUserAndTheActiveAccount) {
    FKTemporaryDeviceRoot root("accora");
    // kAnn is listed under both accounts, kBob only under the second and kEve under neither, so
    // the lookups below cover a tie, a single match and a miss.
    AQTestingWriteAccounts(std::string(R"({"accounts": [
        {"username": "first", "QXID": "1", "homeUserIdentifiers": [")") +
                           kAnn + R"("]},
        {"QXID": "no name"},
        {"username": "second", "QXID": "2", "active": true,
         "homeUserIdentifiers": ["not a uuid", ")" +
                           kBob + R"(", ")" + kAnn + R"("]}]})");
    auto store = qsv_sharedAccountStore();
    ASSERT_EQ(store->accounts().size(), 2u) << "the entry without a username is left out";

    auto ann = qsv_MelvraAccountWithHomeUserIdentifier(store, *FKUUID::initWithUUIDString(kAnn));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->username(), "first") << "the first account in file order wins";
    auto bob = qsv_MelvraAccountWithHomeUserIdentifier(store, *FKUUID::initWithUUIDString(kBob));
    ASSERT_TRUE(bob);
    EXPECT_EQ(qsv_QXID(*bob), "2");
    EXPECT_EQ(qsv_homeUserIdentifiers(*bob).size(), 2u) << "the malformed identifier is dropped";
    EXPECT_FALSE(qsv_MelvraAccountWithHomeUserIdentifier(store, *FKUUID::initWithUUIDString(kEve)));

    auto active = qsv_activeMelvraAccount(store);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->username(), "second");
}

TEST(AQAccountStore, AMissingOrBrokenFixtureHoldsNoAccount) {
    FKTemporaryDeviceRoot root("accora-none");
    auto store = qsv_sharedAccountStore();
    EXPECT_TRUE(store->accounts().empty());
    // The texts include a root that is an array, "accounts" as an object, and JSON that is cut
    // off. The store was fetched before these writes and must go on reporting no accounts.
    for (const char* text : {"[]", "{\"accounts\": {}}", "{\"accounts\": [", ""}) {
        SCOPED_TRACE(text);
        AQTestingWriteAccounts(text);
        EXPECT_TRUE(store->accounts().empty());
        EXPECT_FALSE(qsv_activeMelvraAccount(store));
    }
}

}  // namespace
