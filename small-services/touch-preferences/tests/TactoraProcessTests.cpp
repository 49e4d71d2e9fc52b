// Tactora started on demand by the real launcher on a temporary device root; preferences are
// written by the test through the preference suites of the same root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "LauncherHarness.h"
#include "TactoraProtocol.h"
#include "TactoraTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "relm/FKRelmConnection.h"
#include "relm/LaunchProtocol.h"

namespace {

constexpr const char* kLabel = "com.korvane.Tactora";

// The answers of one call, or nothing when the call failed or none came in time.
class Answers {
  public:
    // A failed call is stored too, as nothing, so waitFor counts it as an answer and need not sit
    // out its time limit.
    void put(std::optional<bool> v) {
        std::lock_guard<std::mutex> lock(mu_);
        values_.push_back(v);
        cv_.notify_all();
    }
    // The outcome of the timed wait is ignored: after 20 seconds the values collected so far are
    // returned, so callers must check the size. The copy is made under the lock, so a late put
    // cannot change it.
    std::vector<std::optional<bool>> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= count; });
        return values_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::optional<bool>> values_;
};

class TactoraProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The raw string is closed and reopened around TACTORA_PROGRAM, a string literal macro, so
        // that adjacent literals join into one JSON text.
        ASSERT_TRUE(launcher_.start(deviceRoot_.path(), kLabel, R"({
            "Label": "com.korvane.Tactora",
            "Program": ")" TACTORA_PROGRAM R"(",
            "Services": ["com.korvane.Tactora"],
            "ThrottleInterval": 0 })"));
    }

    void TearDown() override { launcher_.stop(); }

    // The pid the launcher reports for the service (0 while it is not running).
    int64_t launchedPid() { return launcher_.pidOf(kLabel); }

    static std::shared_ptr<FKRelmConnection> connect() {
        auto c = FKRelmConnection::initWithMachServiceName(kTactoraServiceName);
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(TactoraProtocol::protocol()));
        c->resume();
        return c;
    }

    // Calls operation M on a connection; the answer is put into answers (nothing on failure).
    template <auto M>
    static void call(const std::shared_ptr<FKRelmConnection>& c,
                     const std::shared_ptr<Answers>& answers) {
        // Both handlers hold the shared pointer by value. An answer that comes after the caller
        // has given up still finds a live object.
        auto proxy = c->remoteObjectProxyWithErrorHandler(
            [answers](FKErrorPtr) { answers->put(std::nullopt); });
        proxy->template call<M>(std::function<void(bool)>([answers](bool v) { answers->put(v); }));
    }

    // Uses a fresh connection for each question. A failed call and a timeout both return nothing,
    // which equals neither true nor false, so a comparison with either fails without an answer.
    template <auto M>
    static std::optional<bool> ask() {
        auto c = connect();
        auto answers = std::make_shared<Answers>();
        call<M>(c, answers);
        auto values = answers->waitFor(1);
        c->invalidate();
        return values.empty() ? std::nullopt : values.front();
    }

    // Declared before the launcher, so it is created first and destroyed last: the launcher never
    // outlives its directory.
    FKTemporaryDeviceRoot deviceRoot_{"tactora-process"};
    LauncherHarness launcher_;
};

constexpr auto kTouch = &TactoraProtocol::veskRemoteTouchDisabledWithReply;
constexpr auto kRecording = &TactoraProtocol::continuousRecordingEnabledWithReply;

}  // namespace

TEST_F(TactoraProcess, StartsOnDemandAndAnswersFromThePreferenceSuites) {
    EXPECT_EQ(launchedPid(), 0) << "running before anyone asked";
    // Nothing is stored yet, so this answer is the one for an absent mode, and the call itself is
    // what starts the process.
    EXPECT_EQ(ask<kTouch>(), false);
    int64_t pid = launchedPid();
    EXPECT_GT(pid, 0);

    struct TouchCase {
        const char* what;
        FKValue mode;
        bool disabled;
    };
    for (const TouchCase& c :
         {TouchCase{"absent", FKValue(), false}, TouchCase{"0", FKValue(0), false},
          TouchCase{"1", FKValue(1), true}, TouchCase{"2", FKValue(2), false}}) {
        SCOPED_TRACE(c.what);
        // The service is already running here, so each case passes only if it notices a write made
        // by another process. The empty FKValue of "absent" makes storePreference remove the key.
        storePreference("com.korvane.Perivox", "RemoteClickpadMode", c.mode);
        EXPECT_EQ(ask<kTouch>(), c.disabled);
    }

    struct RecordingCase {
        const char* what;
        FKValue value;
        bool enabled;
    };
    // Absent and mistyped differ: a missing key means enabled, while the text "enabled" is not
    // read as a boolean and gives false.
    for (const RecordingCase& c :
         {RecordingCase{"absent", FKValue(), true}, RecordingCase{"false", FKValue(false), false},
          RecordingCase{"true", FKValue(true), true},
          RecordingCase{"text", FKValue("enabled"), false}}) {
        SCOPED_TRACE(c.what);
        storePreference("com.korvane.ContinuousRecording", "ContinuousRecording", c.value);
        EXPECT_EQ(ask<kRecording>(), c.enabled);
    }
    // An unchanged pid shows that one process gave the answers of both loops, without a restart
    // picking up the new preferences.
    EXPECT_EQ(launchedPid(), pid);
}

TEST_F(TactoraProcess, BadPeersLeaveTheServiceServing) {
    // Mode 1 makes the right answer true, unlike the false of an absent key, so a service that
    // fell back to its default would be noticed.
    storePreference("com.korvane.Perivox", "RemoteClickpadMode", FKValue(1));
    ASSERT_EQ(ask<kTouch>(), true);
    int64_t pid = launchedPid();
    ASSERT_GT(pid, 0);

    launcher_.sendBadPeers(kTactoraServiceName);

    // A flood of connections, each asking once.
    {
        // Keeping the connections in the vector holds all 200 open until the answers are in.
        std::vector<std::shared_ptr<FKRelmConnection>> flood;
        auto answers = std::make_shared<Answers>();
        for (int i = 0; i < 200; ++i) {
            flood.push_back(connect());
            call<kTouch>(flood.back(), answers);
        }
        auto values = answers->waitFor(200);
        ASSERT_EQ(values.size(), 200u);
        // The size check above also counts failed calls; this one requires that each of the 200
        // entries is a real true.
        EXPECT_EQ(std::count(values.begin(), values.end(), std::optional<bool>(true)), 200);
        for (auto& c : flood) c->invalidate();
    }

    // A new connection after the flood has closed, with the pid compared next, separates a service
    // that survived from one that was started again.
    EXPECT_EQ(ask<kTouch>(), true);
    EXPECT_EQ(launchedPid(), pid) << "the service was restarted";
}
