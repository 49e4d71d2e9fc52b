// The player manager: its registry on single- and multi-player hosts, the keep-alive
// transaction, analytics sessions, the configuration-server URL and its overrides, the session
// context and removed services.
#include "manager/PLVPlayerManager.h"
#include "settings/PLVDefaultsManager.h"
#include "sonvaro/SNRemoteCommandCenter.h"
#include "support/PlaybackTestSupport.h"
#include "system/TransactionTesting.h"

using namespace plvtest;

namespace {

// Tests get their manager from make() and share ownership of it with the fixture. The gtest runner
// makes a new fixture for each test, so what can leak between tests is process-wide state and the
// defaults suite, which TearDown puts back.
class PlayerManagerTest : public PlaybackTest {
  public:
    void TearDown() override {
        // The test body's own pointer is gone by now, so this drops the last reference the tests
        // hold. It comes before the base class's TearDown, so that a manager is not left running
        // on an environment that is being taken down.
        manager_.reset();
        // Both overrides are written to a defaults suite that outlives the manager. If they
        // stayed, an environment such as "qa" set by one test would decide the configuration URL
        // of the manager in the next.
        auto defaults = FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain);
        defaults->removeObjectForKey(kConfigurationServerOverrideOption);
        defaults->removeObjectForKey(kConfigurationServerEnvironmentOverrideOption);
        PlaybackTest::TearDown();
    }
    // The home settings are stored before create(), because the manager must already find them
    // when it starts: a single-player host is expected to have its local player as soon as
    // create() returns.
    std::shared_ptr<PLVPlayerManager> make(bool multiPlayer) {
        setHomeMediaSettings(false, multiPlayer);
        manager_ = PLVPlayerManager::create(false);
        return manager_;
    }
    // Turns the callback interface into a plain return value. The lambda writes to locals by
    // reference, so this works only while the manager calls back before the call returns.
    static std::shared_ptr<const PLVSessionContextModel> context(
        PLVPlayerManager& m, std::optional<std::string> service, std::optional<std::string> user,
        std::optional<std::string> endpoint) {
        std::shared_ptr<const PLVSessionContextModel> out;
        // A non-null error to start with makes a callback that did not run fail the check below,
        // instead of passing as a success without a model.
        FKErrorPtr error = FKError::make("none", 0, "not called");
        m.getCloudExtensionConfigurationFor(
            service, user, endpoint,
            [&](std::shared_ptr<const PLVSessionContextModel> model, FKErrorPtr e) {
                out = model;
                error = e;
            });
        EXPECT_FALSE(error);
        return out;
    }
    // Counts the open transactions of the play name instead of asking whether there is one, so
    // that opening it twice would show as 2.
    static size_t playTransactions() {
        size_t n = 0;
        for (auto& name : TransactionTestingOpenNames()) n += name == "com.korvane.plavora.play";
        return n;
    }

    std::shared_ptr<PLVPlayerManager> manager_;
};

}  // namespace

TEST_F(PlayerManagerTest, ASinglePlayerHostHasTheLocalPlayerFromTheStart) {
    auto m = make(false);
    auto players = m->_getPlayerInstances();
    // An assertion and not an expectation, because players[0] is read right after it and would be
    // out of range on an empty list.
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0]->playerPath(), SNRemoteCommandCenter::sharedCommandCenter()->playerPath());
    EXPECT_EQ(m->_getLocalPlayer(), players[0]);
    // Initializing a path that already has a player hands back the existing one and does not make
    // a second. The null audio session does no harm to that lookup.
    EXPECT_EQ(m->_initializePlayerInstance(players[0]->playerPath(), nullptr), players[0]);
    EXPECT_TRUE(log_.containsFragment("Device does not support being a multiplayer host"));
}

// Follows two routes through the whole life of their players: creation, interruption, change of
// audio session, and removal down to the last one, which also gives up the transaction.
TEST_F(PlayerManagerTest, NowPlayingSessionsMakeAndRemovePlayersOnAMultiPlayerHost) {
    auto m = make(true);
    EXPECT_TRUE(m->_getPlayerInstances().empty());
    auto audioA = VDAudioSession::auxiliarySession();
    auto a = PLVPlaybackSessionManagerTestingCreateSession(VXPlayerPath::pathForRoute("A"), audioA);
    // The same route and audio session once more. Three sessions are made in all, A, A and B, but
    // players are keyed by path, so the count below is 2.
    auto again =
        PLVPlaybackSessionManagerTestingCreateSession(VXPlayerPath::pathForRoute("A"), audioA);
    auto b = PLVPlaybackSessionManagerTestingCreateSession(VXPlayerPath::pathForRoute("B"),
                                                           VDAudioSession::auxiliarySession());
    ASSERT_EQ(m->_getPlayerInstances().size(), 2u) << "two sessions of one path gave two players";

    // Interruptions reach the players of that audio session only, and only types 0 and 1.
    auto playerA = PLVPlayerManager::_getMatchingPlayer(m->_getPlayerInstances(), a->playerPath());
    // Type 1 would start playback, but this new audio session belongs to no player. The next line
    // is the opposite case: the right audio session with a type that is ignored. Each differs in
    // one condition from the call that does start playback.
    PLVPlaybackSessionManagerTestingInterrupt(VDAudioSession::auxiliarySession(), 1);
    PLVPlaybackSessionManagerTestingInterrupt(audioA, 2);
    EXPECT_EQ(playTransactions(), 0u);
    PLVPlaybackSessionManagerTestingInterrupt(audioA, 1);
    EXPECT_EQ(playTransactions(), 1u) << "the interruption's end did not start playback";

    auto audioC = VDAudioSession::auxiliarySession();
    // playerA was fetched before the change, so the check shows that the existing player takes the
    // new audio session and is not replaced by another player.
    PLVPlaybackSessionManagerTestingUpdateAudioSession(a, audioC);
    EXPECT_EQ(playerA->currentAudioSession(), audioC);

    // The second session of route A still exists, yet ending this one removes the player of that
    // path. B's player remains and keeps the transaction open, although it was A's playback that
    // opened it.
    PLVPlaybackSessionManagerTestingDestroySession(a);
    EXPECT_EQ(m->_getPlayerInstances().size(), 1u);
    EXPECT_EQ(playTransactions(), 1u);
    PLVPlaybackSessionManagerTestingDestroySession(b);
    EXPECT_TRUE(m->_getPlayerInstances().empty());
    EXPECT_EQ(playTransactions(), 0u) << "the last player's removal kept the transaction";
    EXPECT_TRUE(log_.contains("There are no active players, releasing active os_transactions"));
    // Removing a null player is tolerated: it is logged and nothing else is expected of it.
    m->_removePlayer(nullptr);
    EXPECT_TRUE(log_.containsFragment("Nil Player passed"));
}

TEST_F(PlayerManagerTest, TheTransactionIsReleasedWhenNoPlayerIsTheNowPlayingApp) {
    auto m = make(false);
    auto local = m->_getLocalPlayer();
    // Activation is a state and not a count. Two activations open one transaction, and a single
    // release further down brings it to 0.
    PLVProcessTransaction::sharedTransaction()->setActive(true);
    PLVProcessTransaction::sharedTransaction()->setActive(true);
    EXPECT_EQ(playTransactions(), 1u);
    // The path is the local player's own, so that player remains the now playing app and the
    // transaction has to survive the notification.
    PLVSNNowPlayingInfoManager::setNowPlayingInfo(local->playerPath(), kServiceBundle);
    EXPECT_EQ(playTransactions(), 1u);
    // Now the path names another client, "com.other", so no player of this manager is the now
    // playing app and the transaction is released.
    PLVSNNowPlayingInfoManager::setNowPlayingInfo(VXPlayerPath("local", "com.other", "p"), "x");
    EXPECT_EQ(playTransactions(), 0u);
}

TEST_F(PlayerManagerTest, AnalyticsSessionsOpenPerIdentifierAndLeaveTheMapWhenTheyEnd) {
    auto m = make(false);
    // The method name is split at its dot: "Playback.Handle" gives the requestClass "Playback" and
    // the requestAction "Handle", while the bundle identifier becomes the serviceName.
    m->reportAnalyticsForMethod("Playback.Handle", "Start", "S1", kServiceBundle);
    ASSERT_EQ(m->openAnalyticsSessionCount(), 1u);
    auto session = m->loggingSessionForIdentifier(std::string("S1"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionType(), "Playback.Handle");
    EXPECT_EQ(FKValue(session->metadata()),
              FKValue(FKDictionary{{"requestClass", FKValue("Playback")},
                                   {"requestAction", FKValue("Handle")},
                                   {"serviceName", FKValue(kServiceBundle)}}));
    // No dot, two dots and an empty name. Each has an identifier of its own, such as
    // "S-PlaybackHandle", so a name accepted by mistake would raise the count above 1 and not
    // vanish into session S1.
    for (const char* method : {"PlaybackHandle", "Playback.Handle.Again", ""})
        m->reportAnalyticsForMethod(method, "Start", std::string("S-") + method, kServiceBundle);
    EXPECT_EQ(m->openAnalyticsSessionCount(), 1u) << "a method name without one dot was submitted";

    // An "End" event closes the session and takes it out of the map. The local pointer keeps the
    // object alive, so its ended state can still be read.
    m->submitAnalyticsForType("Playback.Handle", std::string("S1"), "End", FKValue(FKDate::date()),
                              {});
    EXPECT_TRUE(session->sessionEnded());
    EXPECT_EQ(m->openAnalyticsSessionCount(), 0u);
    // Reusing an identifier after its end must not bring back the ended session. Comparing
    // pointers is reliable here because the old object is still held, so its address cannot have
    // been reused.
    m->submitAnalyticsForType("Playback.Handle", std::string("S1"), "Start", FKValue(), {});
    EXPECT_NE(m->loggingSessionForIdentifier(std::string("S1")), session);

    m->stopAnalyticsWithIdentifier(std::string("S1"));
    EXPECT_EQ(m->openAnalyticsSessionCount(), 0u);
    // Both calls accept a missing identifier and log one line each. The lines are counted, since a
    // plain search could not tell one message from two.
    m->submitAnalyticsForType("T", std::nullopt, "Start", FKValue(), {});
    m->stopAnalyticsWithIdentifier(std::nullopt);
    size_t nil = 0;
    for (const auto& line : log_.messages()) nil += line == "The analytics identifier is nil";
    EXPECT_EQ(nil, 2u);
}

TEST_F(PlayerManagerTest, TheIntentsSessionGoesToPlayersMadeLater) {
    auto m = make(true);
    // The analytics session has to be open under "I1" before the queue is sent, because the queue
    // call finds it by the intent's identifier.
    m->submitAnalyticsForType("Intent.Play", std::string("I1"), "Start", FKValue(), {});
    m->sendPlaybackQueueWithUserActivityDictionary({}, std::string("I1"), "R", FKData{'{', '}'},
                                                   false, {});
    auto current = m->currentPlaybackLoggingSession();
    ASSERT_TRUE(current);
    // Route R had no player when the queue was sent, so the manager must keep the session and give
    // it to the player made here.
    auto s = PLVPlaybackSessionManagerTestingCreateSession(VXPlayerPath::pathForRoute("R"),
                                                           VDAudioSession::auxiliarySession());
    EXPECT_EQ(PLVPlayerManager::_getMatchingPlayer(m->_getPlayerInstances(), s->playerPath())
                  ->loggingSession(),
              current);
    // Without an intent identifier the queue still goes out, and no session is current.
    m->sendPlaybackQueueWithUserActivityDictionary({}, std::nullopt, "R", FKData{'{', '}'}, false,
                                                   {});
    EXPECT_TRUE(log_.containsFragment("intentIdentifier is nil"));
    EXPECT_FALSE(m->currentPlaybackLoggingSession());
}

TEST_F(PlayerManagerTest, TheConfigurationServerFollowsTheOverrides) {
    auto m = make(false);
    auto defaults = FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain);
    EXPECT_EQ(m->serviceConfigurationURLString(), kDefaultConfigurationURLString);

    // The two overrides are not symmetrical. Setting an environment deletes the stored URL
    // override, while setting a URL override leaves the environment stored and merely takes
    // precedence over it.
    m->setOverrideURL(std::string("https://override.example.com/v2/configuration"));
    EXPECT_EQ(m->serviceConfigurationURLString(), "https://override.example.com/v2/configuration");
    // The environment becomes part of the host name: "qa" gives
    // configuration-qa.plavora.korvane.com. The URL set just before is dropped from the suite.
    m->setServerEnvironment("qa");
    EXPECT_EQ(m->serviceConfigurationURLString(),
              "https://configuration-qa.plavora.korvane.com/v2/configuration");
    EXPECT_FALSE(defaults->objectForKey(kConfigurationServerOverrideOption));
    // Plain http is accepted for the loopback address. The same scheme with an ordinary host is
    // among the refused values below.
    m->setOverrideURL(std::string("http://127.0.0.1:9/v2/configuration"));
    EXPECT_EQ(m->serviceConfigurationURLString(), "http://127.0.0.1:9/v2/configuration");
    EXPECT_EQ(defaults->objectForKey(kConfigurationServerEnvironmentOverrideOption), FKValue("qa"));

    // Clearing the override removes it from the suite too: the environment applies, now and at
    // the next start.
    m->setOverrideURL(std::nullopt);
    EXPECT_EQ(m->serviceConfigurationURLString(),
              "https://configuration-qa.plavora.korvane.com/v2/configuration");
    EXPECT_FALSE(defaults->objectForKey(kConfigurationServerOverrideOption));
    // Works the URL out again from what is stored, so the result no longer depends on the value
    // held in memory.
    m->_updateConfigurationServerURL();
    EXPECT_EQ(m->serviceConfigurationURLString(),
              "https://configuration-qa.plavora.korvane.com/v2/configuration");

    // A row joins one bad environment with one bad URL to save iterations; the two values have
    // nothing to do with each other.
    struct Refused {
        const char* environment;
        const char* url;
    };
    // The environments fail for a dot, for being empty, for 65 characters where a DNS label may
    // have 63, and for a slash. The URLs fail for http to a remote host, the ftp scheme, user
    // information and a space.
    for (const Refused& r :
         {Refused{"qa.evil.example", "http://example.com/v2"}, Refused{"", "ftp://127.0.0.1/x"},
          Refused{"a-very-long-label-a-very-long-label-a-very-long-label-a-very-long",
                  "https://user@example.com/"},
          Refused{"q/a", "https://example.com/a b"}}) {
        SCOPED_TRACE(r.environment);
        m->setServerEnvironment(r.environment);
        m->setOverrideURL(std::string(r.url));
        // A refused value changes nothing: "qa" from before is still stored, and no URL override
        // appears.
        EXPECT_EQ(defaults->objectForKey(kConfigurationServerEnvironmentOverrideOption),
                  FKValue("qa"));
        EXPECT_FALSE(defaults->objectForKey(kConfigurationServerOverrideOption));
    }
}

TEST_F(PlayerManagerTest, TheSessionContextTellsTheSettingsAndOverrides) {
    auto m = make(false);
    storeSetting(kAllowExplicitContentDomvarSettingDefaultsKey, FKValue(false));
    storeSetting(kOverrideSessionAuthHeader, FKValue("Bearer override-secret"));
    m->setServerEnvironment("qa");
    auto model = context(*m, std::string(kServiceID), std::string(kHomeUser), std::nullopt);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->serviceID, kServiceID);
    EXPECT_FALSE(model->domvarAllowExplicitContentSetting);
    EXPECT_EQ(model->serverEnvironmentOverride, "qa");
    EXPECT_EQ(model->sessionAuthHeaderOverride, "Bearer override-secret");
    // The model carries the header override in full for its users, but its printable description
    // must not reveal the value.
    EXPECT_EQ(model->description().find("override-secret"), std::string::npos);
    EXPECT_TRUE(log_.containsFragment("PLVSessionContextModel "));

    // A missing service identifier is not an error: the callback still delivers a model, with the
    // service-specific setting false and a line in the log.
    model = context(*m, std::nullopt, std::string(kHomeUser), std::string(kEndpoint));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->serviceUpdateListeningHistory);
    EXPECT_TRUE(log_.contains(
        "Error retrieving service specific setting, Nil serviceID, homeUserID passed"));
    // TearDown clears only the two configuration-server options, so this one is removed here to
    // keep it from later tests.
    FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain)
        ->removeObjectForKey(kOverrideSessionAuthHeader);
}

TEST_F(PlayerManagerTest, ARemovedServiceStopsOnlyThePlayerThatPlaysIt) {
    auto m = make(false);
    auto removed = std::make_shared<MediaService>(*FKUUID::initWithUUIDString(kServiceID));
    // A bundle other than kServiceBundle, so that the removed service is not the one shown as
    // playing in the second half.
    removed->setBundleIdentifier("com.other.service");
    // Nothing has been set as now playing yet, so the manager stops at that check, before it looks
    // at which service was removed.
    m->settingsManagerUserDidRemoveService(*PLVSettingsManager::sharedManager(), removed);
    EXPECT_TRUE(log_.contains("PLVD is not now playing app"));

    auto local = m->_getLocalPlayer();
    PLVSNNowPlayingInfoManager::setNowPlayingInfo(local->playerPath(), kServiceBundle);
    // Clearing the log limits the next check to the second removal. The local player is now
    // playing kServiceBundle, and removing another service must leave it alone.
    log_.clear();
    m->settingsManagerUserDidRemoveService(*PLVSettingsManager::sharedManager(), removed);
    EXPECT_FALSE(log_.contains("User removed now playing service, stopping playback"));
}
