// plavorad started on demand by the real launcher on a temporary device root: by a launch event,
// through its interface and through the command route. Queues play against a fake cloud
// extension on 127.0.0.1 whose journal shows what the daemon asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "LauncherHarness.h"
#include "fundra/AwaitedValueTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "plavorainterfacekit/PLVRemoteSetQueueManager.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "plavorainterfacekit/PlavoraInterfaceProtocol.h"
#include "provisa/MediaServiceAuthRenewal.h"
#include "relm/FKRelmConnection.h"
#include "relm/testing/SelfExecutable.h"
#include "support/FakeCloudService.h"
#include "vaxtra/VXCommandRoute.h"
#include "vaxtra/VXVaxtraCommands.h"

namespace {

// Runs the daemon as a separate process and checks it from outside: through its replies, its log,
// its stored defaults and the requests it makes. The fixture writes entitlements, feature flags
// and the service record first, then starts the launcher, and the tests reach the daemon through
// one connection made on first use. One-way calls are followed by a call with a reply, so their
// effects can be checked straight after it. Effects that come later are awaited in the log or in
// the fake service's journal.
constexpr const char* kLabel = "com.korvane.plavorad";
constexpr const char* kBundle = "com.example.tunes";
using P = PlavoraInterfaceProtocol;

// One answer of an asynchronous call, waited for (bounded).
template <class T>
struct Answer : FKAwaitedValue<T> {
    // A call that gets no reply within 30 seconds leaves the value empty, so a test fails instead
    // of hanging.
    Answer() : FKAwaitedValue<T>(std::chrono::seconds(30)) {}
};

class PlavoradProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rights are listed by program path. The test program may send remote commands and
        // override the server, the daemon may send remote commands, and relmctl has no entry,
        // which the override test relies on.
        std::string entitlements = R"({
          ")" + selfExecutable() + R"(": {"signing-identifier": "com.korvane.plavorad.tests",
              "extension": false, "entitlements": {
                "com.korvane.vaxtra.remote-control": true,
                "com.korvane.plavorad.server-override": true}},
          ")" PLAVORAD_PROGRAM R"(": {"signing-identifier": "com.korvane.plavorad",
              "extension": false, "entitlements": {"com.korvane.vaxtra.remote-control": true}}
        })";
        root_.write("/etc/relm/entitlements.json", entitlements);
        root_.write("/etc/plavora/features.conf", "home_media_settings = 0\nmulti_player = 0\n");
        auto fixture = FKUserDefaults::initWithSuiteName(kMediaServiceInfoFixtureDomain);
        // The renewal record holds "Bearer second", while the intents sent below carry "Bearer
        // first". A service that demands the second header can therefore be satisfied only after a
        // renewal.
        fixture->setObject(
            FKValue(FKDictionary{
                {"serviceID", FKValue("11111111-2222-3333-4444-555555555555")},
                {"configPublicKey", FKValue("PUBLIC-KEY")},
                {"homeUserID", FKValue("AAAAAAAA-0000-0000-0000-000000000001")},
                {"renewal", FKValue(FKDictionary{{"authToken", FKValue("t2")},
                                                 {"authHeader", FKValue("Bearer second")},
                                                 {"tokenType", FKValue("Bearer")}})}}),
            kBundle);
        // Comes last because the daemon can start at any time from here on and needs the files and
        // defaults above. A failed assertion here also keeps the test body from running.
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel, R"({
            "Label": "com.korvane.plavorad",
            "Program": ")" PLAVORAD_PROGRAM R"(",
            "Services": ["com.korvane.plavorad", "com.korvane.vaxtra.commands"],
            "EventStreams": ["com.korvane.plavora.launch"],
            "ThrottleInterval": 0 })"));
    }
    void TearDown() override {
        // Still null in a test that never called proxy(), such as the launch event test.
        if (connection_) connection_->invalidate();
        service_.release();
        launcher_.stop();
    }

    // Makes the connection on the first call and reuses it, so one-way calls and a later call with
    // a reply travel the same way. The error handler drops failures: a lost call shows up as a
    // missing answer or effect.
    std::shared_ptr<FKRelmRemoteProxy> proxy() {
        if (!connection_) {
            connection_ = FKRelmConnection::initWithMachServiceName(kPlavoraInterfaceServiceName);
            connection_->setRemoteObjectInterface(PlavoraInterfaceProtocol::interface());
            connection_->resume();
        }
        return connection_->remoteObjectProxyWithErrorHandler([](FKErrorPtr) {});
    }

    // The context model the daemon answers (a reply, so earlier one-way calls have been handled).
    std::shared_ptr<const PLVSessionContextModel> context() {
        // Shared with the reply block, so a reply that comes after the wait has timed out still
        // finds a live object to write to.
        auto answer = std::make_shared<Answer<std::shared_ptr<const PLVSessionContextModel>>>();
        proxy()->call<&P::getCloudExtensionConfigurationFor>(
            std::optional<std::string>("11111111-2222-3333-4444-555555555555"),
            std::optional<std::string>("AAAAAAAA-0000-0000-0000-000000000001"),
            std::optional<std::string>(),
            std::function<void(std::shared_ptr<const PLVSessionContextModel>, FKErrorPtr)>(
                [answer](std::shared_ptr<const PLVSessionContextModel> m, FKErrorPtr) {
                    answer->set(m);
                }));
        // A timeout and an empty model both end as nullptr, so callers check the result before
        // they use it.
        auto m = answer->get();
        return m ? *m : nullptr;
    }

    // Sends a queue for an intent; the error the completion got (nothing: no answer came).
    std::optional<FKErrorPtr> sendQueue(const std::string& session, bool prepare = false) {
        // The session is pasted into the JSON without escaping, so it has to be plain text such as
        // "S1". The configuration URL leads the daemon to the fake service.
        std::string intent = R"({"appBundleIdentifier": "com.example.tunes",
            "appServiceID": "11111111-2222-3333-4444-555555555555",
            "userAccountHomeUserID": "AAAAAAAA-0000-0000-0000-000000000001",
            "sessionIdentifier": ")" +
                             session + R"(",
            "cachedEndpointConfigurationURL": ")" +
                             service_.configurationURL() + R"(",
            "sessionAuthHeader": "Bearer first",
            "speakerUpdateListeningHistory": true})";
        auto answer = std::make_shared<Answer<FKErrorPtr>>();
        proxy()->call<&P::sendPlaybackQueueWithUserActivityDictionary>(
            FKDictionary{{"request", FKValue("play some jazz")}},
            std::optional<std::string>("intent-" + session), std::string(""),
            FKData(intent.begin(), intent.end()), prepare,
            std::function<void(FKErrorPtr)>([answer](FKErrorPtr e) { answer->set(e); }));
        // The result has two levels: the outer one is empty when no answer came in time, the inner
        // one is null when the completion reported no error. Tests check `error` first and
        // `*error` after it.
        return answer->get();
    }

    // A remote command through the command route; its status, or -1 when it was refused.
    static int64_t command(uint32_t number, FKDictionary options = {}) {
        auto answer = std::make_shared<Answer<int64_t>>();
        VXCommandRoute::sendCommand(
            VXPlayerPath::pathForRoute(""), number, options, nullptr,
            [answer](int64_t status, FKErrorPtr error) { answer->set(error ? -1 : status); });
        // Timeouts become -2, which keeps them apart from -1 for a refusal and from the statuses
        // of the command itself.
        return answer->get().value_or(-2);
    }

    // Reads the whole file again at each call. While the log does not exist yet, the text is
    // simply empty.
    std::string logText() const {
        std::ifstream in(root_.path() + "/var/log/system.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool logEventually(const std::string& fragment) const {
        // 2000 rounds of 10 ms give about 20 seconds, plus the time spent reading. The search
        // covers the log from its start, so a line written before the call matches as well.
        for (int i = 0; i < 2000; ++i) {
            if (logText().find(fragment) != std::string::npos) return true;
            usleep(10'000);
        }
        return false;
    }

    // relmctl with arguments; its standard output.
    static std::string relmctl(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return "";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            // The pointers refer to the strings in `args`, which is this function's own copy and
            // stays alive until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(RELMCTL_PROGRAM)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(RELMCTL_PROGRAM, argv.data());
            // Reached only if execv fails. _exit leaves without running the exit handlers or
            // flushing the buffers that the child inherited from the test process.
            _exit(127);
        }
        // The parent has to give up its write end, or read() would never see the end of the output
        // and the loop below would not finish.
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        // Waits after the output is drained: a child blocked on a full pipe could not exit. The
        // call also reaps the child.
        waitpid(pid, &status, 0);
        return out;
    }

    // Declared first and so destroyed last: the device root outlives the service, the launcher and
    // the connection.
    FKTemporaryDeviceRoot root_{"plavorad-process"};
    FakeCloudService service_;
    LauncherHarness launcher_;
    std::shared_ptr<FKRelmConnection> connection_;
};

}  // namespace

TEST_F(PlavoradProcess, ALaunchEventStartsTheDaemon) {
    // Pid 0 stands for no process: registering the job has not started the daemon.
    EXPECT_EQ(launcher_.pidOf(kLabel), 0);
    ASSERT_TRUE(launcher_.postEvent(kPLVLaunchEventNotification,
                                    kPLVVaxtraSetPlayBackQueueInvokedNotification));
    // Waiting for this line first makes sure that the daemon is up before its pid is read.
    EXPECT_TRUE(logEventually("Received Spawnerd Event Notification"));
    EXPECT_GT(launcher_.pidOf(kLabel), 0);
    // Read without a wait, because the launch line is expected to be in the log by the time the
    // event has been logged.
    EXPECT_TRUE(logText().find("Plavora launching") != std::string::npos);
}

TEST_F(PlavoradProcess, AQueueSentThroughTheInterfacePlaysAndAnswersCommands) {
    proxy()->call<&P::setOverrideURL>(std::optional<std::string>(service_.configurationURL()));
    auto model = context();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->serverOverrideURL, service_.configurationURL());
    // The override has to be in the stored defaults too, not just in the daemon's memory.
    EXPECT_EQ(FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain)
                  ->objectForKey(kConfigurationServerOverrideOption),
              FKValue(service_.configurationURL()));

    // The intent's "Bearer first" now gets a 401, so the queue is obtained in two requests: one
    // refused, one with the renewed header.
    service_.requireAuthorization("Bearer second");
    auto error = sendQueue("S1");
    ASSERT_TRUE(error);
    EXPECT_FALSE(*error) << (*error)->description();
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 2));
    // The completion answers before playback is set up, so the commands below wait until the
    // player has asked to become the now playing one.
    ASSERT_TRUE(logEventually("didRequestToBecomeNowPlayingPlayer:"));

    // The retry after the 401 must repeat the queue request alone, without fetching the
    // configuration again.
    EXPECT_TRUE(service_.oneConfigurationRequest("Bearer first", "S1"));
    auto queue = service_.requestsTo("/v1/queue");
    // The wait above is satisfied by two or more requests; this rules out a third and makes the
    // indexing below valid.
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].authorization, "Bearer first");
    EXPECT_EQ(queue[1].authorization, "Bearer second") << "no renewal after the 401";
    // Both flags travel; without a service-user setting the taste profile is not updated.
    EXPECT_TRUE(queue[1].allowExplicit == "true" || queue[1].allowExplicit == "false");
    // False even though the intent carries speakerUpdateListeningHistory as true.
    EXPECT_EQ(queue[1].updateTasteProfile, "false");
    EXPECT_NE(queue[1].body.find("play some jazz"), std::string::npos);

    struct Case {
        uint32_t number;
        FKDictionary options;
        int64_t status;
    };
    // The cases run in order against one live player, so each starts from the state the last one
    // left. Fast-forward must come before next track, because the second item does not declare
    // support for it. Status 200 marks a command that reached the player's side but was not
    // carried out, unlike the -1 of a refusal.
    for (const Case& c : std::vector<Case>{
             {kVXVaxtraCommandPause, {}, 0},
             {kVXVaxtraCommandTogglePlayPause, {}, 0},
             {kVXVaxtraCommandBeginFastForward, {}, 0},  // the first item can fast-forward
             {kVXVaxtraCommandBeginRewind, {}, 200},
             {kVXVaxtraCommandNextTrack, {}, 0},
             {kVXVaxtraCommandAdvanceRepeatMode, {}, 200},
             {kVXVaxtraCommandChangePlaybackRate, {{kVXVaxtraOptionPlaybackRate, FKValue(1.5)}}, 0},
             {kVXVaxtraCommandSetPlaybackQueue,
              {{kVXVaxtraOptionCustomPlaybackQueue, FKValue(FKData{0x62, 0x70, 0x6c})}},
              200},
             {kVXVaxtraCommandPlay, {}, 0},
         }) {
        SCOPED_TRACE(VXVaxtraCopyCommandDescription(c.number));
        EXPECT_EQ(command(c.number, c.options), c.status);
    }
    EXPECT_TRUE(logEventually("Error retrieving customPlaybackQueueData from options"));
    // Secrets never reach the log.
    std::string text = logText();
    // The text was taken after both queue requests and all the commands, so it covers the refused
    // attempt as well as the renewed one.
    EXPECT_EQ(text.find("Bearer first"), std::string::npos);
    EXPECT_EQ(text.find("Bearer second"), std::string::npos);
}

TEST_F(PlavoradProcess, MalformedConfigurationsAndSegmentsFailAndTheDaemonKeepsServing) {
    proxy()->call<&P::setOverrideURL>(std::optional<std::string>(service_.configurationURL()));
    ASSERT_TRUE(context());
    // The reply from context() proves that the daemon is running, so this is the pid of a live
    // process to compare with at the end.
    int64_t pid = launcher_.pidOf(kLabel);

    // JSON cut off before the value, so parsing fails before any queue endpoint is known.
    service_.setConfiguration(R"({"queueEndpoint": )");
    auto error = sendQueue("S1");
    ASSERT_TRUE(error);
    EXPECT_FALSE(*error) << "the queue was handed on: the set-up fails later";
    EXPECT_TRUE(logEventually("Error retrieving and parsing configuration:"));
    EXPECT_TRUE(logEventually("Failed to Start Playback"));

    // With a valid configuration again, the failure moves one step on, to a segment whose "items"
    // is a string and not a list.
    service_.setConfiguration(R"({"queueEndpoint": "/v1/queue"})");
    service_.setSegment(R"({"items": "none"})");
    // Checks just that an answer came; the failure itself is awaited in the log.
    ASSERT_TRUE(sendQueue("S2"));
    EXPECT_TRUE(logEventually("Received no queue segment, response error"));

    // Intent data that is no context is refused by the sender.
    auto answer = std::make_shared<Answer<FKErrorPtr>>();
    // Well-formed JSON with a number where the session string belongs, so it is the type check
    // that has to refuse it.
    std::string garbage = "{\"sessionIdentifier\": 7}";
    proxy()->call<&P::sendPlaybackQueueWithUserActivityDictionary>(
        FKDictionary{}, std::optional<std::string>("intent-x"), std::string(""),
        FKData(garbage.begin(), garbage.end()), false,
        std::function<void(FKErrorPtr)>([answer](FKErrorPtr e) { answer->set(e); }));
    auto refused = answer->get();
    ASSERT_TRUE(refused && *refused);
    EXPECT_EQ((*refused)->domain(), PLVRemoteSetQueueErrorDomain);

    EXPECT_EQ(command(kVXVaxtraCommandPlay), 100) << "a failed set-up left a queue behind";
    // The launcher would start a crashed daemon again on the next call, so an unchanged pid is
    // what shows that it survived.
    EXPECT_EQ(launcher_.pidOf(kLabel), pid);
}

TEST_F(PlavoradProcess, OverridesNeedTheRightAndAcceptOnlyWhatTheyName) {
    // The test itself has the right: bad values are refused and nothing is stored.
    proxy()->call<&P::setServerEnvironment>(std::string("qa.evil.example/x"));
    proxy()->call<&P::setOverrideURL>(std::optional<std::string>("http://example.com/config"));
    auto model = context();
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->serverOverrideURL);
    EXPECT_FALSE(model->serverEnvironmentOverride);
    EXPECT_TRUE(logEventually("Refusing server environment"));
    EXPECT_TRUE(logEventually("Refusing override URL"));

    proxy()->call<&P::setServerEnvironment>(std::string("qa-2"));
    // The reply shows that the one-way call before it has been handled; "qa-2" passes where the
    // name with dots and a slash did not.
    model = context();
    EXPECT_EQ(model->serverEnvironmentOverride, "qa-2");

    // relmctl has no such right: its calls are dropped.
    relmctl({"call", kPlavoraInterfaceServiceName,
             "setOverrideURL:", R"(["https://elsewhere.example/v2/configuration"])"});
    relmctl({"call", kPlavoraInterfaceServiceName, "setServerEnvironment:", R"(["other"])"});
    model = context();
    // Both values are as the test left them: no override URL, and "qa-2" instead of the "other"
    // that relmctl sent.
    EXPECT_FALSE(model->serverOverrideURL);
    EXPECT_EQ(model->serverEnvironmentOverride, "qa-2");
    EXPECT_TRUE(logEventually("Refusing setOverrideURL: from pid"));

    // Nor may it send remote commands.
    std::string reply = relmctl(
        {"send", kVXVaxtraCommandServiceName,
         R"({"origin": "local", "client": "com.korvane.plavorad", "player": "PLVPlayer", "command": {"$uint64": 0}})"});
    // The message names the daemon as its client, yet it is refused: what counts is the
    // entitlement of the sending process.
    EXPECT_NE(reply.find("not entitled to send remote commands"), std::string::npos) << reply;

    // Clearing the override drops the stored one, so it does not come back.
    proxy()->call<&P::setOverrideURL>(std::optional<std::string>(service_.configurationURL()));
    // Makes sure that there is an override to clear; otherwise the checks below would pass without
    // proving anything.
    ASSERT_EQ(context()->serverOverrideURL, service_.configurationURL());
    proxy()->call<&P::setOverrideURL>(std::optional<std::string>());
    EXPECT_FALSE(context()->serverOverrideURL);
    EXPECT_FALSE(FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain)
                     ->objectForKey(kConfigurationServerOverrideOption));
}
