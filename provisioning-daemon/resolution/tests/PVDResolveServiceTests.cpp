/*
 * Runs whole resolution requests, built from media intents or plain IDs, and checks the app, home
 * user, shared user and error that come back. A test writes the assistant's replies as JSON under
 * a temporary device root, fills the account tables in memory and then makes the request. Where
 * lookups may have to wait, resolve() runs the request on a worker thread and drives the manual
 * clock from the test thread. Files and tables must be in place before the request runs, since its
 * answer depends on them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "PVDResolveService.h"
#include "ResolutionTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "purposa/PUMediaIntents.h"
#include "system/ClockTesting.h"

using namespace resolution_test;

namespace {

// Holds both parts because they do not exclude each other: a named service without an account
// gives an info object together with an error.
struct Result {
    std::shared_ptr<const PVServiceResolutionInfo> info;
    FKErrorPtr error;
};

class ResolveServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("etc/log.conf", "private_data = 1\nstderr = 0\n");
        // Radio support starts switched off, so a test of the alternative provider has to turn it
        // on itself.
        features(false);
    }
    void features(bool radio) {
        root_.write("etc/plavora/features.conf",
                    radio ? "radio_support = 1\n" : "radio_support = 0\n");
    }
    void assistant(const std::string& json) { root_.write("etc/provisa/assistant.json", json); }

    // Runs the request on its own thread and moves the manual clock on until it is answered, so
    // bounded waits end by the clock, never by sleeping.
    Result resolve(const std::shared_ptr<PVDResolveService>& request) {
        // The callback shares ownership of the promise and the counter, so an answer that comes
        // after this function has returned still finds them alive.
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto worker = std::async(std::launch::async, [request, promise, calls] {
            request->performResolutionRequest(
                [promise, calls](std::shared_ptr<const PVServiceResolutionInfo> info,
                                 FKErrorPtr e) {
                    // Setting a promise twice throws, so a second answer is only counted here and
                    // then fails the check for exactly one call.
                    if (calls->fetch_add(1) == 0)
                        promise->set_value(Result{std::move(info), std::move(e)});
                });
        });
        // At most 400 steps of 0.1 move the manual clock on by 40 seconds, for about 0.8 seconds
        // of real waiting. The longer wait below is in real time and merely gives the worker a
        // chance to finish.
        for (int i = 0;
             i < 400 && future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready;
             ++i)
            clock_.advance(0.1);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The count is read after the worker has returned, so a second answer given during the run
        // is included.
        worker.wait();
        EXPECT_EQ(calls->load(), 1);
        return future.get();
    }
    // Builds a play intent that carries just the parts given: a named app, a speaker's shared user
    // ID and an alternative provider. A part left out stays unset, which differs from an empty
    // string.
    static std::shared_ptr<PUPlayMediaIntent> play(std::optional<std::string> bundle,
                                                   std::optional<std::string> shared,
                                                   std::optional<std::string> alternative = {}) {
        auto intent = std::make_shared<PUPlayMediaIntent>();
        PUPrivateMediaIntentData data;
        if (bundle) data.proxiedThirdPartyAppInfo = PUProxiedThirdPartyAppInfo{bundle};
        if (shared) data.speakerIDInfo = PUSpeakerIDInfo{shared};
        intent->privatePlayMediaIntentData = PUPrivatePlayMediaIntentData{data, alternative};
        return intent;
    }

    FKTemporaryDeviceRoot root_{"provisad-resolve"};
    ManualClock clock_;
    std::shared_ptr<TableEnvironment> env_ = std::make_shared<TableEnvironment>();
};

TEST_F(ResolveServiceTest, FirstPartyAppsAnswerAtOnceWithoutAskingTheAssistant) {
    // The lookup for S-BOB never answers and this test does not move the clock, so a request that
    // waited for the assistant could not finish here.
    assistant(R"({"multiUser": true, "speakers": {"S-BOB": {"silent": true}}})");
    for (const char* bundle : {kPodcastsBundleIdentifier, kKorvaneMusicBundleIdentifier}) {
        auto r = PVDResolveService::initWithServiceBundleID(
            std::string(bundle), std::string("S-BOB"), std::nullopt, std::nullopt, env_);
        Result a;
        // Called directly, not through resolve(): the captured reference and the checks after the
        // call rely on the answer arriving before it returns.
        r->performResolutionRequest([&](auto info, FKErrorPtr e) {
            a = {info, e};
        });  // synchronous
        ASSERT_TRUE(a.info);
        EXPECT_EQ(a.info->serviceAppInfo()->serviceBundleID(), bundle);
        EXPECT_FALSE(a.info->userAccountInfo()->homeUserID());
        EXPECT_FALSE(a.info->userAccountInfo()->sharedUserID());
        EXPECT_FALSE(a.error);
    }
}

TEST_F(ResolveServiceTest, OwnAccountCarriesNoSharedUserAnotherMembersCarriesTheirs) {
    assistant(std::string(R"({"multiUser": true,
        "speakers": {"S-BOB": {"homeUserID": ")") +
              kBob + R"(", "delay": 0.3}},
        "homeUsers": {")" +
              kBob + R"(": {"sharedUserID": "S-BOB"},
                      ")" +
              kAda + R"(": {"sharedUserID": "S-ADA", "delay": 0.2}}})");
    // Each service has one account holder. Tunes leads to kBob, the speaker himself, so no shared
    // user is given; Waves leads to kAda, so her S-ADA is looked up and added.
    env_->sharedDB = {account(kBob, kTunes)};
    env_->privateDB = {account(kAda, kWaves)};

    Result own = resolve(PVDResolveService::initWithIntent(play("com.tunes.app", "S-BOB"), env_));
    ASSERT_TRUE(own.info);
    EXPECT_EQ(own.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kBob));
    EXPECT_FALSE(own.info->userAccountInfo()->sharedUserID());
    EXPECT_EQ(own.info->serviceAppInfo()->serviceName(), "Tunes");
    EXPECT_FALSE(own.error);

    Result other = resolve(PVDResolveService::initWithIntent(play("com.waves.app", "S-BOB"), env_));
    ASSERT_TRUE(other.info);
    EXPECT_EQ(other.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kAda));
    EXPECT_EQ(other.info->userAccountInfo()->sharedUserID(), std::optional<std::string>("S-ADA"));

    // With multi-user recognition off no answer carries a shared user.
    assistant(R"({"multiUser": false})");
    // The same service still leads to kAda, so switching recognition off takes away the shared
    // user and not the account.
    Result off =
        resolve(PVDResolveService::initWithIntent(play("com.waves.app", std::nullopt), env_));
    EXPECT_EQ(off.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kAda));
    EXPECT_FALSE(off.info->userAccountInfo()->sharedUserID());
    EXPECT_FALSE(off.error);
}

TEST_F(ResolveServiceTest, AnUnansweredSpeakerLookupResolvesAsUnrecognised) {
    assistant(R"({"multiUser": true, "speakers": {"S-BOB": {"silent": true}},
                  "homeUsers": {")" +
              std::string(kAda) + R"(": {"silent": true}}})");
    // Both members have Tunes, so the chosen account tells which path was taken: a recognised kBob
    // would have got his own. The lookup of kAda's shared user is silent as well, so the request
    // has to get past two unanswered lookups.
    env_->sharedDB = {account(kBob, kTunes)};
    env_->privateDB = {account(kAda, kTunes)};
    auto r = PVDResolveService::initWithIntent(play("com.tunes.app", "S-BOB"), env_);
    Result a = resolve(r);
    EXPECT_FALSE(r->speakerHomeUserID());
    ASSERT_TRUE(a.info);
    // Not Bob's own account: the owner's, with no shared user after the silent lookup.
    EXPECT_EQ(a.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kAda));
    EXPECT_FALSE(a.info->userAccountInfo()->sharedUserID());
    EXPECT_FALSE(a.error);
}

TEST_F(ResolveServiceTest, AlternativeProviderFallsBackToTheDefaultServiceOnlyWhenEnabled) {
    assistant(std::string(R"({"multiUser": false, "speakers": {"S-BOB": {"homeUserID": ")") + kBob +
              R"("}}})");
    // Nobody has Tunes, the alternative provider, while kBob has Waves and has it as his default.
    // An answer of com.waves.app can therefore come only from the default service.
    env_->sharedDB = {account(kBob, kWaves), defaultService(kBob, kWaves)};
    auto intent = play(std::nullopt, "S-BOB", std::string("com.tunes.app"));

    features(true);
    auto enabled = PVDResolveService::initWithIntent(intent, env_);
    // Checked before the run, so the request must already know from its intent and the feature
    // flag that a fallback is allowed.
    EXPECT_TRUE(enabled->checkForDefaultService());
    Result a = resolve(enabled);
    ASSERT_TRUE(a.info);
    EXPECT_EQ(a.info->serviceAppInfo()->serviceBundleID(), "com.waves.app");
    EXPECT_EQ(a.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kBob));
    EXPECT_FALSE(a.error);

    features(false);
    auto disabled = PVDResolveService::initWithIntent(intent, env_);
    EXPECT_FALSE(disabled->isAlternateBundleResolutionEnabled());
    Result b = resolve(disabled);  // resolved once with no service named: Bob's default
    EXPECT_EQ(b.info->serviceAppInfo()->serviceBundleID(), "com.waves.app");

    // A named service nobody has answers the named bundle with no account and code 5.
    Result c = resolve(PVDResolveService::initWithIntent(play("com.tunes.app", "S-BOB"), env_));
    ASSERT_TRUE(c.info && c.error);
    EXPECT_EQ(c.error->code(), 5);
    EXPECT_EQ(c.info->serviceAppInfo()->serviceBundleID(), "com.tunes.app");
    EXPECT_FALSE(c.info->userAccountInfo()->homeUserID());
}

TEST_F(ResolveServiceTest, CloudMediaAppResolvesFromTheRoutesNowPlayingFacts) {
    assistant(std::string(R"({"multiUser": true, "homeUsers": {")") + kCleo +
              R"(": {"sharedUserID": "S-CLEO"}}})");
    // No account records are set up in this test, so the app and the home user in the first answer
    // can come only from these route entries.
    root_.write(
        "etc/plavora/nowplaying.json",
        std::string(
            R"({"R1": {"applicationBundleID": "com.waves.app", "userAccountHomeUserID": ")") +
            kCleo + R"("}, "R2": {"error": 4}})");
    // Makes a new intent for each route, since the route ID is stored on the intent and the
    // request is built from it.
    auto request = [&](const char* route) {
        auto intent = play(kPlavoraBundleIdentifier, "S-CLEO");
        intent->_mediaRouteId = std::string(route);
        return PVDResolveService::initWithIntent(intent, env_);
    };
    Result a = resolve(request("R1"));
    ASSERT_TRUE(a.info);
    EXPECT_EQ(a.info->serviceAppInfo()->serviceBundleID(), "com.waves.app");
    EXPECT_EQ(a.info->userAccountInfo()->homeUserID(), std::optional<std::string>(kCleo));
    // Unlike the tree's answers, the requester's own shared user passes on unchanged.
    EXPECT_EQ(a.info->userAccountInfo()->sharedUserID(), std::optional<std::string>("S-CLEO"));

    // A failed route query passes its own code 4 on and gives no info object, unlike the code 5
    // case, which still names the requested bundle.
    Result b = resolve(request("R2"));
    EXPECT_FALSE(b.info);
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->code(), 4);
}

TEST_F(ResolveServiceTest, OnlyMediaIntentsMakeARequest) {
    // No intent and an intent of the plain base type both yield no request object, so callers have
    // to check the result before using it.
    EXPECT_FALSE(PVDResolveService::initWithIntent(nullptr, env_));
    EXPECT_FALSE(PVDResolveService::initWithIntent(std::make_shared<PUIntent>(), env_));
    auto add = std::make_shared<PUAddMediaIntent>();
    // The add intent keeps its app info in a private data type of its own, so this checks that the
    // bundle ID is read from there too, and the endpoint from the intent itself.
    add->privateAddMediaIntentData = PUPrivateAddMediaIntentData{PUPrivateMediaIntentData{
        PUProxiedThirdPartyAppInfo{std::string("com.tunes.app")}, std::nullopt}};
    add->_endpointId = std::string("EP");
    auto r = PVDResolveService::initWithIntent(add, env_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->serviceBundleID(), std::optional<std::string>("com.tunes.app"));
    EXPECT_EQ(r->endpointID(), std::optional<std::string>("EP"));
    // An affinity intent with no data filled in still makes a request: the type decides, not the
    // content.
    EXPECT_TRUE(
        PVDResolveService::initWithIntent(std::make_shared<PUUpdateMediaAffinityIntent>(), env_));
}

}  // namespace
