// Starts the real launcher on a temporary device root and watches it from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "LauncherHarness.h"
#include "TestServiceProtocol.h"
#include "fundra/DeviceRootTesting.h"
#include "relm/FKRelmConnection.h"

namespace {

struct Reply {
    int64_t pid = 0;
    std::vector<std::string> seen;
    bool ok = false;
};

class SpawnerdProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(launcher_.start(deviceRoot_.path(), "com.korvane.test.ondemand", R"({
            "Label": "com.korvane.test.ondemand",
            "Program": ")" SPAWNERD_TEST_SERVICE R"(",
            "Services": ["com.korvane.test.ondemand"],
            "EventStreams": ["com.korvane.test.stream"],
            "Activities": {"com.korvane.test.activity": {"Interval": 0}},
            "ThrottleInterval": 0 })"));
        client_ = FKRelmConnection::initWithMachServiceName("com.korvane.test.ondemand");
        client_->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(TestServiceProtocol::protocol()));
        client_->resume();
    }

    void TearDown() override {
        if (client_) client_->invalidate();
        launcher_.stop();
    }

    Reply status() {
        struct Box {
            std::mutex mu;
            std::condition_variable cv;
            Reply r;
            bool done = false;
        };
        auto box = std::make_shared<Box>();
        auto finish = [box](Reply r) {
            std::lock_guard<std::mutex> lock(box->mu);
            if (box->done) return;
            box->r = std::move(r);
            box->done = true;
            box->cv.notify_all();
        };
        auto proxy =
            client_->remoteObjectProxyWithErrorHandler([finish](FKErrorPtr) { finish({}); });
        proxy->call<&TestServiceProtocol::status>(
            [finish](int64_t pid, std::vector<std::string> seen) {
                finish({pid, seen, true});
            });
        std::unique_lock<std::mutex> lock(box->mu);
        EXPECT_TRUE(box->cv.wait_for(lock, std::chrono::seconds(20), [&] { return box->done; }));
        return box->r;
    }

    // Asks again (a round trip each time) until the service reports what we wait for.
    Reply statusUntilSeen(const std::string& what) {
        Reply r;
        for (int i = 0; i < 5000; ++i) {
            r = status();
            if (r.ok && std::find(r.seen.begin(), r.seen.end(), what) != r.seen.end()) return r;
        }
        ADD_FAILURE() << what << " never arrived";
        return r;
    }

    int spawnctl(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::string cmd = SPAWNCTL_PROGRAM;
        for (const auto& a : args) cmd += " '" + a + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        int rc = ::pclose(p);
        if (output) *output = out;
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    FKTemporaryDeviceRoot deviceRoot_{"spawnerd-test"};
    LauncherHarness launcher_;
    std::shared_ptr<FKRelmConnection> client_;
};

}  // namespace

TEST_F(SpawnerdProcess, StartsTheServiceOnDemandAndAgainAfterItExits) {
    std::string out;
    ASSERT_EQ(spawnctl({"list"}, &out), 0);
    EXPECT_NE(out.find("com.korvane.test.ondemand"), std::string::npos) << out;

    Reply first = status();
    ASSERT_TRUE(first.ok);
    EXPECT_GT(first.pid, 0);
    EXPECT_NE(first.pid, launcher_.launcherPid());
    ASSERT_EQ(spawnctl({"list"}, &out), 0);
    EXPECT_NE(out.find(std::to_string(first.pid)), std::string::npos) << out;

    ::kill(pid_t(first.pid), SIGKILL);
    Reply second;
    for (int i = 0; i < 100 && !(second.ok && second.pid != first.pid); ++i) second = status();
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.pid, first.pid);
}

TEST_F(SpawnerdProcess, DeliversLaunchEventsAndRunsActivities) {
    Reply r = status();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(spawnctl({"post", "com.korvane.test.stream", "hello", R"({"n": 1})"}), 0);
    statusUntilSeen("event:hello");
    ASSERT_EQ(spawnctl({"run", "com.korvane.test.activity"}), 0);
    r = statusUntilSeen("activity:2");
    // The check-in call came first.
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "activity:0"), 1);

    // An event for a program that is not running starts it and waits for its check-in.
    ::kill(pid_t(r.pid), SIGKILL);
    ASSERT_EQ(spawnctl({"post", "com.korvane.test.stream", "again"}), 0);
    Reply later = statusUntilSeen("event:again");
    EXPECT_NE(later.pid, r.pid);

    EXPECT_NE(spawnctl({"post", "com.korvane.unknown.stream", "x"}), 0);
    EXPECT_NE(spawnctl({"run", "com.korvane.no.activity"}), 0);
}
