// What the playback daemon's unit tests share: a temporary device root with the feature flags
// and the set-up framework's service fixture, the log capture, a player delegate that records
// what the player tells it, pointers, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "manager/PLVProcessTransaction.h"
#include "plavorainterfacekit/PLVPlaybackSessionManagerTesting.h"
#include "plavorainterfacekit/PLVPlayerPointer.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "plavoraqueuecontroller/PLVSNNowPlayingInfoManager.h"
#include "player/PLVPlayer.h"
#include "provisa/MediaServiceAuthRenewal.h"
#include "provisa/MediaServiceConfigurationTesting.h"
#include "support/FakeCloudService.h"
#include "system/LogTesting.h"
#include "vaxtra/VXCommandRouteTesting.h"

namespace plvtest {

// Builds a fresh device root, fake service and log capture for each test, and resets the
// process-wide singletons afterwards so that no state leaks into the next one. The base fixture
// writes the flags and the service record, and pointer() describes a session of that service which
// leads to the fake one. The derived fixture adds a player with a recording delegate, and lets go
// of the player before the base tear-down resets what it works with.
inline const char* const kServiceBundle = "com.example.tunes";
inline const char* const kServiceID = "11111111-2222-3333-4444-555555555555";
inline const char* const kHomeUser = "AAAAAAAA-0000-0000-0000-000000000001";
inline const char* const kEndpoint = "EEEEEEEE-0000-0000-0000-000000000001";

// Waits (bounded, 20 s) until the condition holds.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the clock, so one that already holds succeeds at once. It
    // runs on the calling thread and must do its own locking for data that other threads change.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reports can arrive on another thread than the test's, so the recording methods lock `mu`. A test
// that reads the public vectors directly while the player is active has to hold it too.
class RecordingPlayerDelegate : public PLVPlayerDelegate {
  public:
    struct Report {
        std::string method, eventType, sessionIdentifier, app;
    };
    void playerDidChangeNowPlayingApplication(PLVPlayer&, bool flag) override {
        std::lock_guard<std::mutex> lock(mu);
        nowPlayingChanges.push_back(flag);
    }
    void reportAnalyticsForMethod(const std::string& method, const std::string& eventType,
                                  const std::string& sessionIdentifier,
                                  const std::string& app) override {
        std::lock_guard<std::mutex> lock(mu);
        reports.push_back({method, eventType, sessionIdentifier, app});
    }
    std::shared_ptr<PLVLoggingSession> loggingSessionForIdentifier(
        const std::optional<std::string>&) override {
        // Every identifier gets the same session, null unless the test sets one. It is read
        // without the lock, so it should be set before the player runs.
        return loggingSession;
    }
    std::vector<Report> reportsCopy() {
        std::lock_guard<std::mutex> lock(mu);
        return reports;
    }

    std::mutex mu;
    std::vector<bool> nowPlayingChanges;
    std::vector<Report> reports;
    std::shared_ptr<PLVLoggingSession> loggingSession;
};

class PlaybackTest : public ::testing::Test {
  public:
    void SetUp() override {
        setHomeMediaSettings(false);
        writeService(FKDictionary{});
    }
    void TearDown() override {
        // Held requests are let go first, so that nothing stays blocked on the service while the
        // shared state is being reset.
        service_.release();
        PLVProcessTransaction::sharedTransaction()->setActive(false);
        PLVSNNowPlayingInfoManager::reset();
        PLVPlaybackSessionManagerTestingReset();
        MediaServiceConfigurationTestingReset();
        VXCommandRouteTestingReset();
    }

    void setHomeMediaSettings(bool on, bool multiPlayer = false) {
        // Replaces the whole file, so leaving out the second argument turns multi_player off
        // again: setHomeMediaSettings(true) writes 1 and 0.
        root_.write("/etc/plavora/features.conf",
                    std::string("home_media_settings = ") + (on ? "1" : "0") +
                        "\nmulti_player = " + (multiPlayer ? "1" : "0") + "\n");
    }

    // The fixture entry of kServiceBundle: the given members over a plain record.
    static void writeService(FKDictionary extra) {
        FKDictionary entry{{"serviceID", FKValue(kServiceID)},
                           {"serviceName", FKValue("Tunes")},
                           {"configPublicKey", FKValue("PUBLIC-KEY")},
                           {"homeUserID", FKValue(kHomeUser)}};
        // Given members win over the plain ones. The entry is stored as a whole, so members from
        // an earlier call are gone unless they are passed again.
        for (auto& [k, v] : extra) entry[k] = v;
        auto suite = FKUserDefaults::initWithSuiteName(kMediaServiceInfoFixtureDomain);
        ASSERT_TRUE(suite);
        // A fatal assertion in a helper leaves just the helper; the calling test goes on.
        ASSERT_TRUE(suite->setObject(FKValue(entry), kServiceBundle));
    }
    static void removeService() {
        FKUserDefaults::initWithSuiteName(kMediaServiceInfoFixtureDomain)
            ->removeObjectForKey(kServiceBundle);
    }
    static void storeSetting(const char* key, FKValue value) {
        FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain)->setObject(value, key);
    }

    // By default the pointer carries both the configuration's URL and a ready copy of its content.
    // With cachedConfiguration false only the URL is set, for tests in which the document has to
    // come from the fake service.
    std::shared_ptr<PLVPlayerPointer> pointer(const std::string& session, bool preroll = false,
                                              bool cachedConfiguration = true) const {
        auto p = std::make_shared<PLVPlayerPointer>();
        p->sessionIdentifier = session;
        p->appBundleIdentifier = kServiceBundle;
        p->appServiceID = kServiceID;
        p->userAccountHomeUserID = kHomeUser;
        p->requesterHomeUserID = kHomeUser;
        p->preroll = preroll;
        p->cachedEndpointConfigurationURL = service_.configurationURL();
        if (cachedConfiguration)
            p->cachedEndpointConfigurationDictionary =
                FKDictionary{{"queueEndpoint", FKValue("/v1/queue")}};
        // Accepted as it is, because the fake service checks no header by default;
        // requireAuthorization() with another value turns it into a 401.
        p->sessionAuthHeader = "Bearer first";
        p->speakerUpdateListeningHistory = FKValue(true);
        return p;
    }

    // Declared first, so the device root exists before the service and the log capture and is
    // removed after them.
    FKTemporaryDeviceRoot root_{"plavorad-test"};
    FakeCloudService service_;
    LogCapture log_;
};

// The same with one player of route "R1" whose delegate records what it is told.
class PlayerPlaybackTest : public PlaybackTest {
  public:
    void SetUp() override {
        // The flags and the service record have to be in place before the player is created.
        PlaybackTest::SetUp();
        player_ = PLVPlayer::initWithPlayerPath(VXPlayerPath::pathForRoute("R1"),
                                                VDAudioSession::auxiliarySession());
        // Ends the set-up here when no player was made, before the next line would use a null
        // pointer.
        ASSERT_TRUE(player_);
        player_->setDelegate(delegate_);
    }
    void TearDown() override {
        // Drops the fixture's reference while the singletons are still as the test left them; the
        // base class resets them next.
        player_.reset();
        PlaybackTest::TearDown();
    }

    // The fixture keeps its own reference, so the recorded reports can still be read after the
    // player is gone.
    std::shared_ptr<RecordingPlayerDelegate> delegate_ =
        std::make_shared<RecordingPlayerDelegate>();
    std::shared_ptr<PLVPlayer> player_;
};

}  // namespace plvtest
