/*
 * Exercises the account, explicit-content, listening-history and primary-user answers of the
 * settings interface, first with the fixture's settings as they stand, then with one cached map
 * emptied and another removed. Each test calls start(fixture()) before it builds the interface on
 * manager_, so the expected values rest on that fixture. Calls that report through a callback go
 * through answer(), which turns them into a plain bool.
 */
#include "HomeTestSupport.h"
#include "PVDHomeSettingsInterface.h"
#include "system/LogTesting.h"

using namespace home_test;

namespace {

// The callback writes to locals of this function by reference, so it must run before call()
// returns. A callback that never ran leaves value false, which is why called is checked
// separately: otherwise the rows that expect false would pass without an answer.
bool answer(const std::function<void(std::function<void(bool)>)>& call) {
    bool value = false, called = false;
    call([&](bool v) {
        value = v;
        called = true;
    });
    EXPECT_TRUE(called) << "answered before the call returned";
    return value;
}

}  // namespace

TEST_F(HomeTest, SettingsAnswersComeFromTheCachesFirst) {
    start(fixture());
    PVDHomeSettingsInterface interface(manager_);
    struct Case {
        const char* what;
        std::function<void(std::function<void(bool)>)> call;
        bool value;
    };
    for (const Case& c : std::vector<Case>{
             {"Ada's account", [&](auto done) { interface.allowMelvraAccount(U(kAda), done); },
              true},
             {"Bob's account", [&](auto done) { interface.allowMelvraAccount(U(kBob), done); },
              false},
             {"nobody's account",
              [&](auto done) { interface.allowMelvraAccount(std::nullopt, done); }, false},
             {"the owner's explicit content",
              [&](auto done) { interface.allowExplicitContent(std::nullopt, done); }, true},
             {"Bob's explicit content",
              [&](auto done) { interface.allowExplicitContent(U(kBob), done); }, false},
             {"history on this device",
              [&](auto done) {
                  interface.updateListeningHistoryForUser(U(kAda), std::nullopt, done);
              },
              true},
             {"history on the endpoint",
              [&](auto done) {
                  interface.updateListeningHistoryForUser(U(kAda), U(kEndpoint), done);
              },
              true},
             {"history on the lamp",
              [&](auto done) { interface.updateListeningHistoryForUser(U(kAda), U(kLamp), done); },
              false},
             {"history of nobody",
              [&](auto done) {
                  interface.updateListeningHistoryForUser(std::nullopt, std::nullopt, done);
              },
              false}}) {
        // Names the table row in a failure message, since every row fails at the same EXPECT_EQ.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(c.call), c.value);
    }
    EXPECT_EQ(interface.getPrimaryUserIDForAccessoryID(std::nullopt),
              std::optional<std::string>(kAda));
    EXPECT_EQ(interface.getPrimaryUserSelectionType(std::nullopt), 1u);
    // The lamp has the same selection type as this device, yet no primary user below: the type
    // alone doesn't imply that an identifier exists.
    EXPECT_EQ(interface.getPrimaryUserSelectionType(std::string(kLamp)), 1u)
        << "an endpoint without an entry";
    EXPECT_FALSE(interface.getPrimaryUserIDForAccessoryID(std::string(kLamp)));
}

TEST_F(HomeTest, AnEmptyMapAsksTheHomeAndSeedsTheCache) {
    start(fixture());
    PVDHomeSettingsInterface interface(manager_);
    // The map is present but has no entry for anyone, unlike the removed listening-history map
    // further down.
    settings()->setObject(FKValue(FKDictionary{}), "HomeAllowMelvraAccountUserIDMap");
    LogCapture capture;
    EXPECT_TRUE(interface.getAllowMelvraAccountSetting(U(kAda)));
    // Asking about Ada writes her answer back, and the map then holds exactly one entry, kAda to
    // true.
    EXPECT_EQ(settings()->objectForKey("HomeAllowMelvraAccountUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(true)}}));
    // Ada's entry doesn't answer for Bob: his lookup misses on its own and logs it.
    EXPECT_FALSE(interface.getAllowMelvraAccountSetting(U(kBob)));
    EXPECT_TRUE(capture.contains(std::string("Missing cachedInfo for user ") + kBob));

    // Without a listening-history map the home answers, and the user's list is stored.
    settings()->removeObjectForKey("HomeUpdateListeningHistoryUserIDMap");
    EXPECT_TRUE(answer(
        [&](auto done) { interface.updateListeningHistoryForUser(U(kAda), U(kEndpoint), done); }));
    // The stored value is the user's whole list, with the current accessory's marker ahead of the
    // endpoint, although only the endpoint was asked about.
    EXPECT_EQ(settings()->objectForKey("HomeUpdateListeningHistoryUserIDMap"),
              FKValue(FKDictionary{{kAda, FKValue(FKArray{FKValue("CurrentAccessoryIdentifierKey"),
                                                          FKValue(kEndpoint)})}}));
}
