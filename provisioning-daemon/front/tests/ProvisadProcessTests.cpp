/*
 * Runs the daemon as a separate process under the launcher and checks what it answers, what it
 * writes to its settings suite and what it logs. Each test has its own device root; apart from the
 * stream event test, each uses startAndSettle to start the daemon with a request and wait for its
 * migration line. The tests then edit the home store, install a profile or send bad messages.
 * Effects arrive from another process, so they are polled with eventually or logged, while
 * logCount looks once. The log keeps growing within a test, so earlier lines still count.
 */
#include "ProvisadProcessTestSupport.h"
#include "relm/WireCodec.h"

using namespace provisad_test;

namespace {
// The methods are passed to ask as template arguments, so these pointers have to be constants
// known at compile time.
constexpr auto kAllow = &PVHomeSettingsProviding::allowMelvraAccount;
constexpr auto kExplicit = &PVHomeSettingsProviding::allowExplicitContent;
constexpr auto kHistory = &PVHomeSettingsProviding::updateListeningHistoryForUser;
}  // namespace

TEST_F(ProvisadProcess, AClientStartsItAndItAnswersFromTheHome) {
    EXPECT_EQ(launcher_.pidOf("com.korvane.provisad"), 0) << "running before anyone asked";
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    EXPECT_GT(launcher_.pidOf("com.korvane.provisad"), 0);
    // startByAsking may have asked many times over new connections before the home was ready. One
    // launch line shows that they all reached the same process.
    EXPECT_EQ(logCount("provisad launching"), 1u);
    EXPECT_EQ(
        logCount("Detected first start up. Finishing initialization steps and refreshing Cirrak."),
        1u);

    // The second phase, in order.
    std::string all = log();
    // Each search begins where the last step was found, so the loop fails if the lines are all
    // present but in another order.
    size_t at = 0;
    for (const char* step : {"Refreshing public DB info in cache after startup",
                             "Syncing any installed developer profiles",
                             "Finishing setup for multi-user", "Starting migration"}) {
        size_t found = all.find(step, at);
        ASSERT_NE(found, std::string::npos) << step;
        at = found;
    }

    // The suite filled by the first start.
    EXPECT_EQ(setting("AccessoryOwnerHomeUserID"), FKValue(kAda));
    EXPECT_EQ(setting("AccessoryHomeIDKey"), FKValue(kHome));
    EXPECT_EQ(setting("AccessoryPrimaryUserHomeUserID"), FKValue(kAda));
    EXPECT_EQ(setting("AccessoryPrimaryUserType"), FKValue(1));
    EXPECT_EQ(setting("AccessoryUsersInAccessoryHome"), FKValue(FKArray{FKValue(kAda)}));
    // The fixture lists this speaker's own id in Ada's listening history. The suite holds a fixed
    // marker in its place, so the expected list contains the marker and not the id.
    EXPECT_EQ(
        setting("HomeUpdateListeningHistoryUserIDMap"),
        FKValue(FKDictionary{{kAda, FKValue(FKArray{FKValue("CurrentAccessoryIdentifierKey")})}}));

    // The three home-settings answers.
    struct Case {
        const char* what;
        std::function<std::optional<bool>()> call;
        bool answer;
    };
    // Without a user, the account question is answered false but the explicit-content question
    // falls back to the home's owner. Without an accessory, the history question means this
    // speaker; kEndpoint is not in Ada's list, so it gives false.
    for (const Case& c : std::vector<Case>{
             {"account of Ada", [&] { return ask<kAllow>(std::optional<FKUUID>(U(kAda))); }, true},
             {"account of nobody", [&] { return ask<kAllow>(std::optional<FKUUID>()); }, false},
             {"account of a stranger", [&] { return ask<kAllow>(std::optional<FKUUID>(U(kBob))); },
              false},
             {"explicit of the owner", [&] { return ask<kExplicit>(std::optional<FKUUID>()); },
              true},
             {"history here",
              [&] {
                  return ask<kHistory>(std::optional<FKUUID>(U(kAda)), std::optional<FKUUID>());
              },
              true},
             {"history elsewhere",
              [&] {
                  return ask<kHistory>(std::optional<FKUUID>(U(kAda)),
                                       std::optional<FKUUID>(U(kEndpoint)));
              },
              false}}) {
        SCOPED_TRACE(c.what);
        // An optional is compared with a bool, so a call that failed or timed out gives nothing
        // and does not pass for an expected false.
        EXPECT_EQ(c.call(), c.answer);
    }
}

TEST_F(ProvisadProcess, AStreamEventStartsIt) {
    // No request is made first, so the event alone has to make the launcher start the daemon and
    // then still reach it.
    ASSERT_TRUE(launcher_.postEvent("com.korvane.tidingd.matching",
                                    kHomeMultiUserStatusChangedNotification));
    ASSERT_TRUE(logged("Received Corvex Notification " +
                       std::string(kHomeMultiUserStatusChangedNotification)));
    EXPECT_GT(launcher_.pidOf("com.korvane.provisad"), 0);
    EXPECT_EQ(logCount("provisad launching"), 1u);
    ASSERT_TRUE(launcher_.postEvent("com.korvane.tidingd.matching",
                                    "com.korvane.domvarhubd.endpointActivated"));
    EXPECT_TRUE(logged("Received Spawnerd Event: Vesk Endpoint Activated notification"));
}

TEST_F(ProvisadProcess, HomeChangesShowTheirEffect) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        domvar::UserRecord bob{U(kBob),
                               "Bob",
                               {{"root.mediaServices.allowMelvraAccount", FKValue(true)}},
                               std::nullopt};
        // Ada is the only user in the fixture, so Bob lands at index 1. The later steps rely on
        // that when they change users[1] and remove the last user.
        s.home(U(kHome))->users.push_back(bob);
        return true;
    }));
    // The whole map is compared, so Ada's entry has to survive Bob's arrival. The daemon learns of
    // the store change in its own time, hence the polling.
    EXPECT_TRUE(eventually([] {
        return setting("HomeAllowMelvraAccountUserIDMap") ==
               FKValue(FKDictionary{{kAda, FKValue(true)}, {kBob, FKValue(true)}});
    })) << setting("HomeAllowMelvraAccountUserIDMap");
    EXPECT_TRUE(eventually([] { return setting("AccessoryUsersInAccessoryHome").count() == 2; }));

    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.home(U(kHome))->users[1].settings["root.mediaServices.allowMelvraAccount"] =
            FKValue(false);
        return true;
    }));
    EXPECT_TRUE(eventually([&] { return ask<kAllow>(std::optional<FKUUID>(U(kBob))) == false; }));

    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.home(U(kHome))->users.pop_back();
        return true;
    }));
    EXPECT_TRUE(eventually([] {
        return setting("HomeAllowMelvraAccountUserIDMap") ==
               FKValue(FKDictionary{{kAda, FKValue(true)}});
    }));

    // An endpoint activated before its accessory is in the home is picked up when it arrives.
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.endpoints.push_back(U(kEndpoint));
        return true;
    }));
    // Waiting here makes sure the daemon has seen the endpoint without its accessory. If the
    // accessory were added at once, the daemon might read both changes together and the late
    // arrival would go untested.
    ASSERT_TRUE(logged("Fetched Nil DVAccessory for EndpointID"));
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.home(U(kHome))->accessories.push_back(domvar::AccessoryRecord{
            U(kEndpoint), "Kitchen", domvar::AccessoryCategory::Endpoint, U(kAda), 1});
        return true;
    }));
    EXPECT_TRUE(eventually([] {
        return setting("EndpointPrimaryUser") == FKValue(FKDictionary{{kEndpoint, FKValue(kAda)}});
    }));

    // The speaker's preferred user cleared: the user key goes, the type stays.
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.accessory(U(kSpeaker))->preferredMediaUser.reset();
        s.accessory(U(kSpeaker))->preferredUserSelectionType = 0;
        return true;
    }));
    EXPECT_TRUE(eventually([] {
        return setting("AccessoryPrimaryUserHomeUserID").isNone() &&
               setting("AccessoryPrimaryUserType") == FKValue(0);
    }));
    // The analytics event reached the device root's journal.
    std::ifstream events(root_.path() + "/var/log/analytics/events.log");
    std::string line;
    ASSERT_TRUE(std::getline(events, line));
    // Only the first line of the journal is read, so this event has to be the first one written. A
    // match at position 0 means that the line begins with the name.
    EXPECT_EQ(line.rfind("com.korvane.provisa.primaryUserChanged", 0), 0u);

    // Status bit 0x10: home data is not ready.
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.status = 0x10;
        return true;
    }));
    EXPECT_TRUE(logged("manager status: DataMigrating, managerIsReady: 0"));
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.status = 0;
        return true;
    }));
    EXPECT_TRUE(logged("manager status: Ready, managerIsReady: 1"));

    // A home removed for good asks for a refresh of the records; without a cloud account on
    // this root the run ends at its account check.
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        // The home leaves the list and its id joins the permanently removed ones in a single
        // change, so the daemon cannot see one without the other. It is the home without the
        // speaker, so the speaker's own home stays in place.
        std::erase_if(s.homes, [](const domvar::HomeRecord& h) { return h.id == U(kOtherHome); });
        s.removedPermanently.push_back(U(kOtherHome));
        return true;
    }));
    EXPECT_TRUE(logged("reason: HomeRemoved delay: 0.000000"));
    EXPECT_TRUE(logged("Error refreshing DB after home was removed"));
    EXPECT_EQ(logCount("Detected first start up."), 1u) << "one first start";
}

TEST_F(ProvisadProcess, ATestingProfileInstalledThenRemoved) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    root_.write("profile.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>identifier</key><string>com.example.provisa.testing</string>
<key>payloads</key><array><dict><key>type</key><string>defaults</string><key>domains</key><dict>
<key>com.korvane.provisa.developer.service</key><dict>
<key>MediaServiceIdentifier</key><string>CCCCCCCC-0000-0000-0000-000000000001</string>
<key>MediaServiceName</key><string>Test Service</string></dict></dict></dict></array></dict></plist>
)");
    // Opens the suite anew on each call, because the count is written by the daemon's process
    // while this one polls.
    auto developerCount = [] {
        return FKUserDefaults::initWithSuiteName(kProvisaDeveloperUserDefaultsDomain)
            ->integerForKey("developerProfileCount");
    };
    ASSERT_EQ(tool(POLICORCTL_PROGRAM, {"install", root_.path() + "/profile.plist"}), 0);
    EXPECT_TRUE(logged("Found 1 matching profiles installed on device"));
    EXPECT_TRUE(eventually([&] { return developerCount() == 1; }));
    ASSERT_EQ(tool(POLICORCTL_PROGRAM, {"remove", "com.example.provisa.testing"}), 0);
    EXPECT_TRUE(logged("No Profiles matching com.korvane.provisa.developer domain"));
    EXPECT_TRUE(eventually([&] { return developerCount() == 0; }));
    EXPECT_TRUE(logged("Developer profile loaded on device, checking service sanity"));
}

TEST_F(ProvisadProcess, BadInputLeavesItServing) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    // Remembered for the last check. The launcher starts the daemon on demand, so after a crash
    // later requests could still be answered, and only a changed pid would show it.
    int64_t pid = launcher_.pidOf("com.korvane.provisad");

    ASSERT_TRUE(DomvarTesting::loadFixture("{ not a store", true));
    EXPECT_TRUE(logged("The home store cannot be used, keeping the last good state"));
    EXPECT_EQ(ask<kAllow>(std::optional<FKUUID>(U(kAda))), true);

    // A malformed frame, and a well-formed message that is no call of the protocol.
    int fd = launcher_.rawSocket(kProvisaServerServiceName);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> junk(64, 0xff);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    char byte;
    // A result of 0 is the end of the stream, which means the daemon closed the connection; an
    // error would give -1.
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "the malformed peer is dropped";
    ::close(fd);
    relm_connection_t raw =
        relm_connection_create_named_service(kProvisaServerServiceName, nullptr, 0);
    relm_connection_set_event_handler(raw, [](relm_object_t) {});
    relm_connection_resume(raw);
    relm_object_t bogus = relm_dictionary_create();
    // The selector is a real one, but the arguments are a string where an array belongs, so the
    // message can be decoded and is still not a valid call. Its reply is ignored; what counts is
    // that the daemon goes on serving.
    relm_dictionary_set_string(bogus, "selector", "allowMelvraAccount:completion:");
    relm_dictionary_set_string(bogus, "arguments", "not an array");
    (void)relm_connection_send_message_with_reply_sync(raw, bogus);
    relm_connection_cancel(raw);

    // A peer without the right is refused and logged with its pid.
    grantClientRight(false);
    // Each ask opens a new connection, so the changed right applies to it. Refusal shows as no
    // answer at all, not as false, and the pid in the log line is that of this test process, which
    // is the client.
    EXPECT_EQ(ask<kAllow>(std::optional<FKUUID>(U(kAda))), std::nullopt);
    EXPECT_TRUE(
        logged("Denying connection from process " + std::to_string(getpid()) +
               " because it is missing the com.korvane.private.provisa.client entitlement"));
    grantClientRight(true);
    EXPECT_EQ(ask<kAllow>(std::optional<FKUUID>(U(kAda))), true);
    EXPECT_EQ(launcher_.pidOf("com.korvane.provisad"), pid) << "it was restarted";
}
