// Starts the real launcher on a temporary device root and watches it from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "LauncherHarness.h"
#include "SpawnctlRun.h"
#include "TestServiceProtocol.h"
#include "fundra/DeviceRootTesting.h"
#include "relm/FKRelmConnection.h"
#include "relm/LaunchProtocol.h"
#include "relm/WireCodec.h"
#include "relm/testing/RawPeer.h"

namespace {

struct Reply {
    int64_t pid = 0;
    std::vector<std::string> seen;
    bool ok = false;
};

class SpawnerdProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The launcher inherits a stray descriptor and a variable its programs must not see.
        stray_ = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(stray_, 0);
        ASSERT_EQ(::dup2(stray_, kStrayFd), kStrayFd);
        ::setenv("SPAWNERD_TEST_SECRET", "1", 1);
        bool started = launcher_.start(deviceRoot_.path(), "com.korvane.test.ondemand", R"({
            "Label": "com.korvane.test.ondemand",
            "Program": ")" SPAWNERD_TEST_SERVICE R"(",
            "Services": ["com.korvane.test.ondemand"],
            "EventStreams": ["com.korvane.test.stream"],
            "Activities": {"com.korvane.test.activity": {"Interval": 0}},
            "EnvironmentVariables": {"SPAWNERD_TEST_KEEP": "yes"},
            "ThrottleInterval": 0 })");
        ::unsetenv("SPAWNERD_TEST_SECRET");
        ::close(kStrayFd);
        ::close(stray_);
        ASSERT_TRUE(started);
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

    // Waits (bounded) until the launcher's log file holds fragment.
    bool logShows(const std::string& fragment) {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(deviceRoot_.path() + "/var/log/system.log");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find(fragment) != std::string::npos) return true;
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
        }
        return false;
    }

    static constexpr int kStrayFd = 57;
    int stray_ = -1;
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
    // (Once the launcher has seen it end: what reaches a program as it dies is lost with it.)
    for (int i = 0; i < 2000 && launcher_.pidOf("com.korvane.test.ondemand") == r.pid; ++i) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
    }
    ASSERT_NE(launcher_.pidOf("com.korvane.test.ondemand"), r.pid);
    ASSERT_EQ(spawnctl({"post", "com.korvane.test.stream", "again"}), 0);
    Reply later = statusUntilSeen("event:again");
    EXPECT_NE(later.pid, r.pid);

    EXPECT_NE(spawnctl({"post", "com.korvane.unknown.stream", "x"}), 0);
    EXPECT_NE(spawnctl({"run", "com.korvane.no.activity"}), 0);
}

TEST_F(SpawnerdProcess, AProgramGetsOnlyItsSocketsAndAFilteredEnvironment) {
    Reply r = status();
    ASSERT_TRUE(r.ok);
    auto saw = [&](const std::string& what) {
        return std::find(r.seen.begin(), r.seen.end(), what) != r.seen.end();
    };
    for (const auto& s : r.seen) {
        if (s.rfind("fd:", 0) != 0) continue;
        int fd = std::atoi(s.c_str() + 3);
        EXPECT_LE(fd, 3) << "the program inherited descriptor " << fd;
    }
    EXPECT_TRUE(saw("fd:3"));  // its listening socket
    EXPECT_TRUE(saw("env:SPAWNERD_TEST_KEEP"));
    EXPECT_TRUE(saw("env:NERITH_ROOT"));
    EXPECT_TRUE(saw("env:RELM_LISTEN_FDS"));
    EXPECT_TRUE(saw("env:PATH"));
    EXPECT_FALSE(saw("env:SPAWNERD_TEST_SECRET"));
}

TEST_F(SpawnerdProcess, EndingTheLauncherStopsItsPrograms) {
    for (int signo : {SIGTERM, SIGINT}) {
        Reply r = status();
        ASSERT_TRUE(r.ok);
        int status = launcher_.terminate(signo);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The program went with it (the launcher reaped it before it ended).
        EXPECT_EQ(::kill(pid_t(r.pid), 0), -1);
        EXPECT_EQ(errno, ESRCH);
        client_->invalidate();
        ASSERT_TRUE(launcher_.start(deviceRoot_.path()));
        client_ = FKRelmConnection::initWithMachServiceName("com.korvane.test.ondemand");
        client_->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(TestServiceProtocol::protocol()));
        client_->resume();
    }
}

// Out of descriptors, the launcher cannot hand a program its socket: it keeps the socket and
// its waiting client, and starts the program with the socket in place once it can.
TEST_F(SpawnerdProcess, AProgramStartedNearTheDescriptorLimitStillGetsItsSocket) {
    pid_t pid = launcher_.launcherPid();
    // The program is not running when its client comes.
    Reply first = status();
    ASSERT_TRUE(first.ok);
    ::kill(pid_t(first.pid), SIGKILL);
    for (int i = 0; i < 2000 && launcher_.pidOf("com.korvane.test.ondemand") != 0; ++i) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
    }
    ASSERT_EQ(launcher_.pidOf("com.korvane.test.ondemand"), 0);
    // A first log line opens the log file while descriptors are plenty.
    int garbage = launcher_.rawSocket(relm::launch::kServiceName);
    ASSERT_GE(garbage, 0);
    ASSERT_EQ(::write(garbage, "garbage garbage garbage garbage garbage", 39), 39);
    ASSERT_TRUE(logShows("malformed"));
    ::close(garbage);

    auto openCount = [pid] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
            ++n;
        return n;
    };
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    rlimit tight = limit;
    tight.rlim_cur = rlim_t(openCount() + 6);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    // Clients of the launcher's own service take what is left.
    std::vector<int> flood;
    for (int i = 0; i < 12; ++i) flood.push_back(launcher_.rawSocket(relm::launch::kServiceName));
    ASSERT_TRUE(logShows("Out of descriptors"));

    int waiting = launcher_.rawSocket("com.korvane.test.ondemand");
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(logShows("failed to start (cannot hand over"));
    for (int fd : flood) ::close(fd);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    // Served at the next try: the program got the socket the client waits on.
    Reply r = status();
    EXPECT_TRUE(r.ok);
    ::close(waiting);
}

namespace {

// Runs the fork probe against the service and returns what it printed.
std::string runProbe(const std::string& socketPath, const char* mode) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(SPAWNERD_FORK_PROBE), const_cast<char*>(socketPath.c_str()),
                    const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, SPAWNERD_FORK_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (rc == 0 && ::poll(&p, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    if (rc == 0) {
        ::kill(pid, SIGKILL);  // by now /bin/sleep, in fork mode
        ::waitpid(pid, nullptr, 0);
    }
    return line;
}

std::string realPath(const char* path) {
    std::error_code ignored;
    return std::filesystem::canonical(path, ignored).string();
}

}  // namespace

// A client connects while the service is still being started, forks, and runs an entitled
// program in its own place while the child keeps the socket and asks: the child does not get
// that program's right.
TEST(SpawnerdRights, AConnectionSharedWithOtherCodeCarriesNoRight) {
    const struct {
        const char* mode;
        std::string entitled;
        const char* expected;
    } cases[] = {
        {"plain", realPath(SPAWNERD_FORK_PROBE), "granted=1"},
        {"fork", realPath("/bin/sleep"), "granted=0"},
        {"fork", realPath(SPAWNERD_FORK_PROBE), "granted=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " with " + c.entitled + " entitled");
        FKTemporaryDeviceRoot root("spawnerd-rights");
        root.write(
            "/etc/relm/entitlements.json",
            R"({")" + c.entitled + R"(": {"entitlements": {"com.korvane.test.right": true}}})");
        LauncherHarness launcher;
        ASSERT_TRUE(launcher.start(root.path(), "com.korvane.test.rights", R"({
            "Label": "com.korvane.test.rights",
            "Program": ")" SPAWNERD_RIGHTS_SERVICE R"(",
            "Services": ["com.korvane.test.rights"], "ThrottleInterval": 0 })"));
        EXPECT_EQ(runProbe(root.path() + "/var/run/relm/com.korvane.test.rights", c.mode),
                  c.expected);
        launcher.stop();
    }
}

namespace {

size_t descriptorsOf(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// Resident memory of a process in KiB.
size_t residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::atol(line.c_str() + 6));
    return 0;
}

std::vector<uint8_t> listFrame(uint64_t id, uint32_t flags = relm::wire::kFlagWantsReply) {
    relm_object_t m = relm_dictionary_create();
    relm_dictionary_set_string(m, relm::launch::kCommand, relm::launch::kList);
    return rawFrame(m, flags, id);
}

}  // namespace

// Peers that send descriptors no frame claims, or requests whose replies they never read, leave
// the launcher within its bounds and serving others.
TEST_F(SpawnerdProcess, FloodsLeaveTheLauncherServingWithinItsBounds) {
    pid_t pid = launcher_.launcherPid();
    std::string out;
    ASSERT_EQ(spawnctl({"list"}, &out), 0);
    size_t descriptors = descriptorsOf(pid);
    size_t memory = residentKiB(pid);

    // 64 descriptors beside each of 200 frames that claim none.
    int flood = launcher_.rawSocket(relm::launch::kServiceName);
    ASSERT_GE(flood, 0);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> many(relm::wire::kMaxFds, devnull);
    auto frame = listFrame(1, 0);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(rawSend(flood, frame, many));
    ::close(devnull);
    ASSERT_EQ(spawnctl({"list"}, &out), 0);
    EXPECT_LE(descriptorsOf(pid), descriptors + 1 + relm::wire::kMaxFds);

    // 300,000 requests whose replies are never read: the launcher stops reading them.
    int greedy = launcher_.rawSocket(relm::launch::kServiceName);
    ASSERT_GE(greedy, 0);
    std::vector<uint8_t> burst;
    for (uint64_t id = 1; id <= 1000; ++id) {
        auto f = listFrame(id);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    size_t sent = 0;
    while (sent < 300) {
        ssize_t n = ::send(greedy, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == ssize_t(burst.size())) {
            ++sent;
            continue;
        }
        if (n > 0) {
            // Finish the partial frame.
            ASSERT_TRUE(rawSend(greedy, std::vector<uint8_t>(burst.begin() + n, burst.end())));
            ++sent;
            continue;
        }
        pollfd p{greedy, POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0) break;  // not read any more
    }
    EXPECT_LT(sent, 300u);
    ASSERT_EQ(spawnctl({"list"}, &out), 0) << "others are served";
    // (Generous: the sanitizers' quarantine keeps freed memory resident for a while.)
    EXPECT_LT(residentKiB(pid), memory + 400 * 1024) << "memory grew with the unread replies";
    ::close(greedy);
    ::close(flood);
}
