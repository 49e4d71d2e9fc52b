// The player's session set-up with a service's cloud extension: configuration, settings, the
// queue request, its failures, and the renewal of the service's authorisation.
#include "settings/PLVDefaultsManager.h"
#include "support/PlaybackTestSupport.h"
#include "system/ClockTesting.h"

using namespace plvtest;

namespace {

// Turns the player's completion-based calls into blocking ones, so that a test can read as a
// sequence of steps. A timeout shows up as an empty answer in setUp and as a recorded failure in
// renew.
class SessionSetupTest : public PlayerPlaybackTest {
  public:
    // Runs a set-up and waits for its completion's answer (nothing when none came in time).
    std::optional<bool> setUp(const std::shared_ptr<PLVPlayerPointer>& p) {
        // The completion holds its own reference to this, so a call that arrives after the wait
        // has given up still writes to live memory.
        struct Answer {
            std::mutex mu;
            // A list instead of a single flag, so that a second call of the completion is counted
            // and not just overwritten.
            std::vector<bool> values;
        };
        auto answer = std::make_shared<Answer>();
        player_->_configurePlayerWith({}, p, *PLVURL::parse(service_.configurationURL()),
                                      [answer](bool ok) {
                                          std::lock_guard<std::mutex> lock(answer->mu);
                                          answer->values.push_back(ok);
                                      });
        // The predicate takes the mutex itself on each check. The lock must therefore not be held
        // around the wait: std::mutex is not recursive, and the completion needs it too.
        bool came = eventually([&] {
            std::lock_guard<std::mutex> lock(answer->mu);
            return !answer->values.empty();
        });
        std::lock_guard<std::mutex> lock(answer->mu);
        EXPECT_LE(answer->values.size(), 1u) << "the completion was told twice";
        // An empty result keeps "never answered" apart from "answered no"; callers compare with
        // true or false, so a timeout fails either comparison.
        if (!came) return std::nullopt;
        return answer->values.front();
    }

    // Asks the player to renew; the header and error it answers.
    std::pair<std::optional<std::string>, FKErrorPtr> renew() {
        struct Answer {
            std::mutex mu;
            bool came = false;
            std::optional<std::string> header;
            FKErrorPtr error;
        };
        auto answer = std::make_shared<Answer>();
        player_->authRenewalForSessionIdentifier(
            "S1", nullptr,
            [answer](const std::string& session, std::optional<std::string> header, FKErrorPtr e) {
                EXPECT_EQ(session, "S1");
                std::lock_guard<std::mutex> lock(answer->mu);
                answer->came = true;
                answer->header = std::move(header);
                answer->error = std::move(e);
            });
        // A timeout is recorded but the method still returns, with the initial values of the
        // answer. The fatal ASSERT form cannot be used in a function that returns a value.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(answer->mu);
            return answer->came;
        }));
        std::lock_guard<std::mutex> lock(answer->mu);
        return {answer->header, answer->error};
    }
};

}  // namespace

TEST_F(SessionSetupTest, AFetchedConfigurationSetsUpTheSessionAndReportsTheRequestsEvents) {
    // The last argument leaves the pointer without a cached configuration, so the set-up has to
    // request one; with the default, as in the cached test below, no such request is made.
    auto p = pointer("S1", false, false);
    p->endpointIdentifier = kEndpoint;
    EXPECT_EQ(setUp(p), true);
    EXPECT_TRUE(service_.oneConfigurationRequest("Bearer first", "S1"));
    auto queue = service_.requestsTo("/v1/queue");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_NE(queue[0].body.find(kEndpoint), std::string::npos);
    EXPECT_TRUE(player_->contentManager());
    // Either form is accepted, because the endpoint may be logged in clear or masked.
    EXPECT_TRUE(log_.contains(std::string("Request originated on endpoint <private>")) ||
                log_.contains(std::string("Request originated on endpoint ") + kEndpoint));

    auto reports = delegate_->reportsCopy();
    // Reports may still be on their way when the completion answers, so the count is awaited
    // before the list is read by index.
    ASSERT_TRUE(eventually([&] { return delegate_->reportsCopy().size() == 4; }));
    reports = delegate_->reportsCopy();
    // The method is spelled with a capital H in the first two events and a small one in the last
    // two. The comparison is exact, so the spelling and the order are both part of what is
    // checked.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Playback.Handle", "Start"},
        {"Playback.Handle", "TSTypePreProcess"},
        {"Playback.handle", "TSTypeServerCall"},
        {"Playback.handle", "TSTypePostProcess"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reports[i].method, expected[i].first);
        EXPECT_EQ(reports[i].eventType, expected[i].second);
        EXPECT_EQ(reports[i].sessionIdentifier, "S1");
        EXPECT_EQ(reports[i].app, kServiceBundle);
    }
}

TEST_F(SessionSetupTest, ARequestWithoutASessionGetsOneMadeUp) {
    auto p = pointer("unused");
    p->sessionIdentifier.reset();
    p->appBundleIdentifier.reset();
    EXPECT_EQ(setUp(p), true);
    ASSERT_TRUE(eventually([&] { return delegate_->reportsCopy().size() == 4; }));
    auto reports = delegate_->reportsCopy();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(reports[0].sessionIdentifier.rfind("QU.", 0), 0u);
    // Three characters of prefix and 36 after it, 39 in total.
    EXPECT_EQ(reports[0].sessionIdentifier.size(), 3 + 36u);
    EXPECT_EQ(reports[0].app, "UNKNOWN");
    // The identifier is made once per set-up: the four reports and the queue request must agree on
    // it, or they could not be tied together.
    for (const auto& r : reports) EXPECT_EQ(r.sessionIdentifier, reports[0].sessionIdentifier);
    EXPECT_EQ(service_.requestsTo("/v1/queue").at(0).session, reports[0].sessionIdentifier);
}

TEST_F(SessionSetupTest, ACachedConfigurationNeedsNoLookup) {
    removeService();  // a lookup would fail
    EXPECT_EQ(setUp(pointer("S1")), true);
    EXPECT_TRUE(service_.requestsTo("/v2/configuration").empty());
}

TEST_F(SessionSetupTest, FailedSetUpsTellTheCompletionNo) {
    // arrange breaks one step of an otherwise working set-up. cached says whether the
    // configuration fetch is skipped, which lets the last two cases go straight to the queue
    // request. line is the part of the log message that shows which step failed.
    struct Case {
        const char* what;
        std::function<void(SessionSetupTest&)> arrange;
        bool cached;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"lookup fails",
         [](SessionSetupTest&) {
             writeService({{"lookupError", FKValue(4)}});
         },
         false, "Error retrieving service configuration information: "},
        {"lookup gives nothing",
         [](SessionSetupTest&) {
             writeService({{"lookupGivesNothing", FKValue(true)}});
         },
         false, "Error retrieving service configuration information: "},
        {"configuration refused", [](SessionSetupTest& t) { t.service_.setConfiguration("", 500); },
         false, "_configurePlayerWith Error retrieving and parsing configuration:"},
        {"configuration not JSON",
         [](SessionSetupTest& t) { t.service_.setConfiguration("{\"queueEndpoint\": "); }, false,
         "_configurePlayerWith Error retrieving and parsing configuration:"},
        {"configuration names no queues",
         [](SessionSetupTest& t) { t.service_.setConfiguration(R"({"other": 1})"); }, false,
         "_configurePlayerWith Parsing error in configuration: "},
        {"queue endpoint elsewhere over http",
         [](SessionSetupTest& t) {
             // The working configuration names the queue by a path alone. This one gives a full
             // http address on another host, and is reported as a parsing error although the JSON
             // itself is well formed.
             t.service_.setConfiguration(R"({"queueEndpoint": "http://example.com/q"})");
         },
         false, "_configurePlayerWith Parsing error in configuration: "},
        {"queue refused", [](SessionSetupTest& t) { t.service_.setSegment("", 503); }, true,
         "Received no queue segment, response error "},
        {"segment malformed",
         [](SessionSetupTest& t) { t.service_.setSegment(R"({"items": [{"title": 1}]})"); }, true,
         "Received no queue segment, response error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The service is put back in working order before arrange runs, so that a case sees its
        // own fault and not the one left by the case before.
        writeService({});
        service_.setConfiguration(R"({"queueEndpoint": "/v1/queue"})");
        service_.setSegment(R"({"items": [{"identifier": "t1"}]})");
        // Several cases expect the same line. Without clearing, "lookup gives nothing" would pass
        // on the message left by "lookup fails".
        log_.clear();
        c.arrange(*this);
        EXPECT_EQ(setUp(pointer("S1", false, c.cached)), false);
        EXPECT_TRUE(eventually([&] { return log_.containsFragment(c.line); })) << c.line;
        // The player is shared by the cases, so this also shows that no failed set-up leaves a
        // content manager behind for the next one.
        EXPECT_FALSE(player_->contentManager());
    }
}

TEST_F(SessionSetupTest, AConfigurationThatDoesNotComeInTimeIsAFailedFetch) {
    // The limit is counted on the manual clock below, so the test does not have to sit through it
    // in real time.
    storeSetting(kPLVConfigurationFetchTimeoutDefaultsKey, FKValue(5.0));
    writeService({{"lookupNeverAnswers", FKValue(true)}});
    ManualClock clock;
    struct Answer {
        std::mutex mu;
        std::optional<bool> value;
        bool returned = false;
    };
    auto answer = std::make_shared<Answer>();
    // The thread's lambda copies local variables; naming the member there would capture the
    // fixture's this pointer instead.
    auto player = player_;
    auto p = pointer("S1", false, false);
    PLVURL url = *PLVURL::parse(service_.configurationURL());
    // The set-up blocks its thread while it waits.
    std::thread caller([=] {
        player->_configurePlayerWith({}, p, url, [=](bool ok) {
            std::lock_guard<std::mutex> lock(answer->mu);
            answer->value = ok;
        });
        std::lock_guard<std::mutex> lock(answer->mu);
        answer->returned = true;
    });
    // The start and pre-process events come just before the wait.
    ASSERT_TRUE(eventually([&] { return delegate_->reportsCopy().size() == 2; }));
    // Four of the five seconds have passed at most, so the completion must not have been called
    // yet.
    clock.advance(4);
    {
        std::lock_guard<std::mutex> lock(answer->mu);
        EXPECT_FALSE(answer->value.has_value());
    }
    auto returned = [&] {
        std::lock_guard<std::mutex> lock(answer->mu);
        return answer->returned;
    };
    // The reports come just before the wait, so the wait may begin before or after the advance by
    // 4. Its deadline is then 5 or 4 + 5 = 9, and one more step would be enough only in the first
    // case. Stepping by one until the call returns covers both.
    for (int i = 0; i < 20 && !returned(); ++i) {
        clock.advance(1);
        // Gives the woken thread up to a second of real time to finish before the clock moves
        // again.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!returned() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    // The join puts the thread's writes before the reads below, which take no lock.
    caller.join();
    EXPECT_EQ(answer->value, false);
    EXPECT_TRUE(answer->returned);
    EXPECT_TRUE(log_.containsFragment("the configuration did not arrive in time"));
    // The lookup never produced a configuration address to use, so nothing was requested from the
    // service.
    EXPECT_TRUE(service_.journal().empty());
}

TEST_F(SessionSetupTest, TheSessionCarriesTheSettingsThatApply) {
    // homeMedia selects where the settings are read from, and speaker is the speaker's own answer
    // on listening history. The last two fields are the texts expected in the queue request, hence
    // strings and not flags.
    struct Case {
        const char* what;
        bool homeMedia;
        bool speaker;
        std::function<void()> arrange;
        const char* explicitContent;
        const char* tasteProfile;
    };
    const std::string serviceKey = kServiceID;
    const std::vector<Case> cases = {
        {"accessory allows, service setting missing", false, true,
         [] {
             // Both accessory keys are on, yet only explicit content gets through: the taste
             // profile also needs a setting stored for the service, and there is none.
             storeSetting(kAllowExplicitContentDomvarSettingDefaultsKey, FKValue(true));
             storeSetting(kUpdateListeningHistoryDomvarSettingDefaultsKey, FKValue(true));
         },
         "true", "false"},
        {"home media on, speaker says no", true, false,
         [] {
             // The user's listening history is on in the home settings, but the speaker's no
             // outweighs it. Explicit content has no stored value here and so stays off.
             auto suite = FKUserDefaults::initWithSuiteName("com.korvane.provisa.homesettings");
             suite->setObject(FKValue(true), std::string("updateListeningHistory.") + kHomeUser);
         },
         "false", "false"},
        {"nothing allows", false, true, [] {}, "false", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setHomeMediaSettings(c.homeMedia);
        auto suite = FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain);
        // The first case stores both keys as on. Unless they are removed, that would leak into the
        // later cases, and "nothing allows" would no longer be true.
        suite->removeObjectForKey(kAllowExplicitContentDomvarSettingDefaultsKey);
        suite->removeObjectForKey(kUpdateListeningHistoryDomvarSettingDefaultsKey);
        c.arrange();
        // The service's record of requests grows over the cases, so the new request is found by
        // counting from here.
        size_t before = service_.requestsTo("/v1/queue").size();
        auto p = pointer("S1");
        p->speakerUpdateListeningHistory = FKValue(c.speaker);
        EXPECT_EQ(setUp(p), true);
        auto queue = service_.requestsTo("/v1/queue");
        ASSERT_EQ(queue.size(), before + 1);
        EXPECT_EQ(queue.back().allowExplicit, c.explicitContent);
        EXPECT_EQ(queue.back().updateTasteProfile, c.tasteProfile);
    }
}

TEST_F(SessionSetupTest, TheHookWithdrawsTheTasteProfileButNeverGrantsIt) {
    storeSetting(kAllowExplicitContentDomvarSettingDefaultsKey, FKValue(false));
    storeSetting(kUpdateListeningHistoryDomvarSettingDefaultsKey, FKValue(false));
    auto configuration = PLVCloudExtensionConfiguration::initWithDictionary(
        FKDictionary{{"queueEndpoint", FKValue("/v1/queue")}},
        *PLVURL::parse(service_.configurationURL()), nullptr, std::nullopt);
    auto session = PLVCloudExtensionSession::initWithConfiguration(configuration, {});
    // Both flags are switched on directly, so that the hook has something to take away.
    session->setUpdateUserTasteProfile(true);
    session->setAllowExplicitContent(true);
    // Both stored settings are off, so both flags go from on to off.
    PLVPlayer::prepareRequest(*session);
    EXPECT_FALSE(session->updateUserTasteProfile());
    EXPECT_FALSE(session->allowExplicitContent());
    storeSetting(kUpdateListeningHistoryDomvarSettingDefaultsKey, FKValue(true));
    storeSetting(kAllowExplicitContentDomvarSettingDefaultsKey, FKValue(true));
    // Both stored settings are now on. Explicit content follows the stored value in either
    // direction and comes back, while the taste profile can only be kept or cleared and therefore
    // stays off.
    PLVPlayer::prepareRequest(*session);
    EXPECT_FALSE(session->updateUserTasteProfile());
    EXPECT_TRUE(session->allowExplicitContent());
}

TEST_F(SessionSetupTest, An401IsRenewedOnceThroughTheServiceConfiguration) {
    writeService({{"renewal", FKValue(FKDictionary{{"authToken", FKValue("t2")},
                                                   {"authHeader", FKValue("Bearer second")},
                                                   {"tokenType", FKValue("Bearer")}})}});
    // The service now turns down the header the player starts with, so the set-up succeeds only if
    // the renewed one is used.
    service_.requireAuthorization("Bearer second");
    EXPECT_EQ(setUp(pointer("S1")), true);
    auto queue = service_.requestsTo("/v1/queue");
    // The refused request and its retry.
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].authorization, "Bearer first");
    EXPECT_EQ(queue[1].authorization, "Bearer second");
    // Neither the headers nor the renewed token may appear in the log, whichever message is being
    // written.
    for (const auto& line : log_.messages()) {
        EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
        EXPECT_EQ(line.find("t2"), std::string::npos) << line;
    }

    // A renewal that does not help fails the request after one retry.
    service_.requireAuthorization("Bearer third");
    EXPECT_EQ(setUp(pointer("S2")), false);
    // Two requests from the first set-up plus two from this one: the first try and a single retry.
    // A renewal that was repeated after the second refusal would push the count above 4.
    EXPECT_EQ(service_.requestsTo("/v1/queue").size(), 4u);
}

TEST_F(SessionSetupTest, RenewalsWithoutAHeaderFail) {
    player_->_configurePlayerWith({}, pointer("S1"), *PLVURL::parse(service_.configurationURL()),
                                  {});
    // Renewals are asked of a session, so one has to be in place first. The set-up was given no
    // completion, and the content manager's appearance is what the test waits for instead.
    ASSERT_TRUE(eventually([&] { return bool(player_->contentManager()); }));
    // entry describes the service, and present false removes it altogether. An empty domain means
    // that no error is expected and code is not looked at.
    struct Case {
        const char* what;
        FKDictionary entry;
        bool present;
        std::optional<std::string> header;
        std::string domain;
        int64_t code;
    };
    // The domain tells who failed. An error from the lookup or the renewal is passed on with its
    // own domain and code, so a renewal error of 7 arrives as 7; when there is no such error but
    // no header either, the session reports its own code 9.
    const std::string session = PLVCloudExtensionSessionErrorDomain;
    const std::string setup = MediaServiceConfigurationErrorDomain;
    const std::vector<Case> cases = {
        {"renewed",
         {{"renewal", FKValue(FKDictionary{{"authToken", FKValue("t")},
                                           {"authHeader", FKValue("Bearer t")}})}},
         true,
         "Bearer t",
         "",
         0},
        {"token without header",
         {{"renewal",
           FKValue(FKDictionary{{"authToken", FKValue("t")}, {"tokenType", FKValue("Bearer")}})}},
         true,
         std::nullopt,
         session,
         9},
        {"token without header, renewal error",
         {{"renewal", FKValue(FKDictionary{{"authToken", FKValue("t")}, {"error", FKValue(7)}})}},
         true,
         std::nullopt,
         setup,
         7},
        {"no token, no error",
         {{"renewal", FKValue(FKDictionary{})}},
         true,
         std::nullopt,
         session,
         9},
        {"no token, renewal error",
         {{"renewal", FKValue(FKDictionary{{"error", FKValue(6)}})}},
         true,
         std::nullopt,
         setup,
         6},
        {"lookup gives nothing",
         {{"lookupGivesNothing", FKValue(true)}},
         true,
         std::nullopt,
         session,
         9},
        {"lookup fails", {{"lookupError", FKValue(3)}}, true, std::nullopt, setup, 3},
        {"no such service",
         {},
         false,
         std::nullopt,
         setup,
         MediaServiceConfigurationErrorNoSuchService},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.present)
            writeService(c.entry);
        else
            removeService();
        auto [header, error] = renew();
        EXPECT_EQ(header, c.header);
        if (c.domain.empty()) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), c.domain);
            EXPECT_EQ(error->code(), c.code);
        }
    }
    // The log is not cleared between the cases, so this finds the line written for the token that
    // came with a type but no header.
    EXPECT_TRUE(log_.contains("No auth header for authAccessTokenType <private>") ||
                log_.contains("No auth header for authAccessTokenType Bearer"));
}
