// padlinkd started on demand by the real launcher on a temporary device root, observed from
// outside: replies of its services, relayed calls, the root's log file and notification states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "LauncherHarness.h"
#include "PadlinkDaemon.h"
#include "PadlinkdTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "padlink/PKBundle.h"
#include "padlink/PadlinkProtocols.h"
#include "padlink/_PKControllerManagerServer.h"
#include "relm/FKRelmConnection.h"
#include "relm/testing/SelfExecutable.h"

// Handed to posix_spawn so that peers inherit the test's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Must equal the "Label" in the job description of startLauncher, because pidOf looks the daemon
// up by it.
constexpr const char* kLabel = "com.korvane.Padlink.padlinkd";

// A relay peer process, steered line by line.
class Peer {
  public:
    // Starts the program with pipes as its standard input and output. If a pipe cannot be made,
    // pid_ stays 0 and both descriptors stay -1, which the destructor takes as nothing to clean
    // up.
    Peer(const std::string& program, std::vector<std::string> args) {
        // Close-on-exec, so no other child (a later peer, the launcher) keeps a copy of these
        // ends and this peer always sees the end of its input when the test closes it.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate made by dup2 does not carry close-on-exec, so the child keeps descriptors
        // 0 and 1 while the original pipe ends vanish at exec.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        // The pointers lead into args, which is held by value and therefore lives until the spawn
        // has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
        // reset to 0.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only its own ends; with a copy of out[1] still open here, readLine
        // would never see the end of the peer's output.
        to_ = in[1];
        from_ = out[0];
    }
    // Closing the input comes first, because that is the peer's signal to leave; waiting before it
    // would use up the whole time limit.
    ~Peer() {
        if (to_ >= 0) ::close(to_);
        if (pid_ > 0) {
            // The peer ends at the end of its input; one that does not is stopped.
            int status;
            // waitpid with WNOHANG gives 0 while the child runs, its pid once it is reaped and -1
            // on error. Only a 0 left after 1000 tries of 10 ms, about ten seconds, leads to the
            // kill.
            pid_t ended = 0;
            for (int i = 0; i < 1000 && (ended = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended == 0) {
                ADD_FAILURE() << "peer " << pid_ << " did not end with its input";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        // The reading end stays open until the peer is gone, so a last line it writes does not hit
        // a closed pipe.
        if (from_ >= 0) ::close(from_);
    }
    // The next line the peer writes ("" when it ended or wrote nothing for ten seconds).
    std::string readLine() {
        // Reads byte by byte, so nothing past the newline is taken from the pipe and no leftover
        // has to be kept for the next call.
        std::string line;
        char c;
        for (;;) {
            pollfd ready{from_, POLLIN, 0};
            // The limit of 10000 ms starts anew for each byte.
            if (::poll(&ready, 1, 10000) != 1) {
                ADD_FAILURE() << "peer " << pid_ << " wrote no line";
                return line;
            }
            // End of output and a read error also finish the line, returning what was collected so
            // far.
            if (::read(from_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }
    // Keeps test and peer in step: one line out, one answer in. True means that the peer issued
    // the call, not that the daemon has acted on it, so tests go on to wait for a log line or a
    // relayed call.
    bool command(const std::string& line) {
        std::string l = line + "\n";
        if (::write(to_, l.data(), l.size()) != ssize_t(l.size())) return false;
        return readLine() == "ok";
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

// Each test gets its own device root and launcher. Configuration files have to be in place before
// startLauncher, so a test that needs other settings or rights rewrites them first and starts
// afterwards.
class PadlinkdProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests learn what the daemon did by searching its log, hence the debug level and the
        // visible private values.
        root_.write("etc/log.conf", "private_data = 1\nlevel = debug\n");
        root_.write("etc/os_variant.conf", "has_internal_diagnostics = 1\n");
        grant(true, true);
    }
    void TearDown() override {
        // Some tests have already invalidated their connections, so this may be a second
        // invalidate on the same object.
        for (auto& c : connections_) c->invalidate();
        launcher_.stop();
    }

    // Replaces the whole entitlements file with one entry, keyed by the path of the running test
    // program. With haptics false the right is written as the number 1 instead of false, so the
    // refusal test covers a right that is present but not a boolean.
    void grant(bool driver, bool haptics) {
        root_.write("etc/relm/entitlements.json",
                    "{\"" + selfExecutable() +
                        "\": {\"signing-identifier\": \"com.korvane.test\", "
                        "\"extension\": false, \"entitlements\": {\"" +
                        kPKDriverEntitlement + "\": " + (driver ? "true" : "false") + ", \"" +
                        kPKHapticsEntitlement + "\": " + (haptics ? "true" : "1") + "}}}");
    }

    bool startLauncher() {
        // PADLINKD_PROGRAM is a string literal, joined with the raw strings on both sides at
        // compile time.
        return launcher_.start(root_.path(), kLabel, R"({
            "Label": "com.korvane.Padlink.padlinkd",
            "Program": ")" PADLINKD_PROGRAM R"(",
            "Services": ["com.korvane.Padlink.padlinkd.app", "com.korvane.Padlink.padlinkd.driver",
                         "com.korvane.Padlink.padlinkd.haptics", "com.korvane.Padlink.padlinkd.agent",
                         "com.korvane.Padlink.padlinkd"],
            "EventStreams": ["com.korvane.drivora.match.padlink"],
            "ThrottleInterval": 0 })");
    }

    std::string logText() const {
        // A log that does not exist yet reads as an empty string, so counts start at 0.
        std::ifstream in(root_.path() + "/var/log/system.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Rereads the whole file at each call, and so sees lines written since the last one.
    size_t logCount(const std::string& text) const {
        std::string all = logText();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // The count is the total since the log began, not the number of new lines. To await a repeat
    // of a line already logged once, pass 2. Gives up after 20 seconds.
    bool waitForLog(const std::string& text, size_t count = 1) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (logCount(text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A connection that the fixture invalidates at the end (a resumed connection keeps itself
    // alive until then).
    std::shared_ptr<FKRelmConnection> track(std::shared_ptr<FKRelmConnection> c) {
        connections_.push_back(c);
        return c;
    }
    template <class P>
    std::shared_ptr<FKRelmConnection> connect(const char* service, const P& protocol) {
        // Returning from here does not mean the service accepted the connection; a refusal shows
        // only when a call gets no answer.
        auto c = track(FKRelmConnection::initWithMachServiceName(service));
        c->setRemoteObjectInterface(FKRelmInterface::interfaceWithProtocol(protocol));
        c->resume();
        return c;
    }

    // Calls a reply operation answering bool; nothing when no answer came.
    template <auto M>
    static std::optional<bool> askBool(const std::shared_ptr<FKRelmConnection>& c,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Shared with both handlers, because one of them may still run after the time limit has
        // passed and this function has returned.
        auto box = std::make_shared<Inbox<std::optional<bool>>>();
        // A lost or refused connection puts nullopt in the box, so the caller need not sit out the
        // full limit.
        c->remoteObjectProxyWithErrorHandler([box](FKErrorPtr) {
             box->put(std::nullopt);
         })->template call<M>(std::function<void(bool)>([box](bool v) { box->put(v); }));
        auto v = box->takeWithin(limit);
        // The outer optional is empty when time ran out, the inner one when the error handler ran;
        // callers see nullopt for both.
        return v ? *v : std::nullopt;
    }

    // Installs the peer program at a platform path below the root.
    std::string installPeer(const std::string& platformDir) {
        // The daemon assigns roles by where an executable is installed, so the directory chosen
        // here decides what the peer is taken for.
        std::string dir = root_.path() + platformDir;
        fs::create_directories(dir);
        std::string file = dir + "/padlink_test_peer";
        // A real copy, so the running program's path lies below the root.
        fs::copy_file(PADLINK_PEER_PROGRAM, file, fs::copy_options::overwrite_existing);
        ::chmod(file.c_str(), 0755);
        return file;
    }

    // Declared first and therefore destroyed last, after the launcher and the connections that
    // work on this directory.
    FKTemporaryDeviceRoot root_{"padlinkd-process"};
    LauncherHarness launcher_;
    std::vector<std::shared_ptr<FKRelmConnection>> connections_;
};

// The final false marks an ordinary controller, not the remote.
std::shared_ptr<PKController> gamepad(uint64_t hash) {
    return PKController::controllerWithDeviceHash(
        hash, "test", PKProfileGamepad | PKProfileExtendedGamepad | PKProfileMotion, false);
}

}  // namespace

// Follows the two counts behind the client transaction. A client alone is not enough to hold it;
// it appears once a device is published as well, and goes when that device leaves.
TEST_F(PadlinkdProcess, ServicesAcceptAndTheKeepAliveRuleFollowsClientsAndDevices) {
    ASSERT_TRUE(startLauncher());
    auto app = connect(kPadlinkAppService, PKAppServerProtocol::protocol());
    auto box = std::make_shared<Inbox<size_t>>();
    app->remoteObjectProxy()->call<&PKAppServerProtocol::controllersWithReply>(
        std::function<void(std::vector<std::shared_ptr<const PKController>>)>(
            [box](std::vector<std::shared_ptr<const PKController>> v) { box->put(v.size()); }));
    EXPECT_EQ(box->take(), 0u);
    EXPECT_TRUE(waitForLog("refreshClientTransaction - 1 clients and 0 active devices"));

    auto haptics = connect(kPadlinkHapticsService, PKHapticServerProtocol::protocol());
    EXPECT_EQ(askBool<&PKHapticServerProtocol::pingWithReply>(haptics), true);

    auto driver = connect(kPadlinkDriverService, PKDriverServerProtocol::protocol());
    // This call has no reply. The ping that follows on the same connection shows that it was
    // handled, since messages of one connection are taken in order.
    driver->remoteObjectProxy()->call<&PKDriverServerProtocol::publishDevice>(
        std::shared_ptr<const PKController>(gamepad(11)));
    EXPECT_EQ(askBool<&PKDriverServerProtocol::pingWithReply>(driver), true);
    EXPECT_TRUE(waitForLog("refreshClientTransaction - 1 clients and 1 active devices"));
    EXPECT_TRUE(waitForLog("client transaction = <os_transaction:"));
    EXPECT_TRUE(waitForLog("padlinkd has a client and a game controller device is active"));
    // Three connections of one process: one client.
    EXPECT_EQ(logCount("Added client:"), 1u);

    // The agent service is never resumed: a call there gets nothing.
    auto agent = connect(kPadlinkAgentService, PKHapticServerProtocol::protocol());
    // Silence is the expected result and costs the whole limit, so the limit is short.
    EXPECT_EQ(
        askBool<&PKHapticServerProtocol::pingWithReply>(agent, std::chrono::milliseconds(300)),
        std::nullopt);
    agent->invalidate();

    // The driver leaves: its device goes and the transaction is released.
    driver->invalidate();
    // The same line was logged once when the app connected, so only a second one shows that the
    // driver's device is gone.
    EXPECT_TRUE(waitForLog("refreshClientTransaction - 1 clients and 0 active devices", 2));
    EXPECT_TRUE(waitForLog("client transaction = (null)"));
    // The client is one process, so it is removed only after the last of its connections has
    // ended.
    app->invalidate();
    haptics->invalidate();
    EXPECT_TRUE(waitForLog("Removed client:"));
    EXPECT_TRUE(waitForLog("refreshClientTransaction - 0 clients and 0 active devices"));
}

TEST_F(PadlinkdProcess, DriversAndHapticsNeedTheirRights) {
    // Must come before the launcher starts, replacing the full rights that SetUp wrote.
    grant(false, false);
    ASSERT_TRUE(startLauncher());
    auto driver = connect(kPadlinkDriverService, PKDriverServerProtocol::protocol());
    EXPECT_EQ(askBool<&PKDriverServerProtocol::pingWithReply>(driver), std::nullopt);
    auto haptics = connect(kPadlinkHapticsService, PKHapticServerProtocol::protocol());
    EXPECT_EQ(askBool<&PKHapticServerProtocol::pingWithReply>(haptics), std::nullopt);
    // This line is logged although the driver's ping went unanswered, so on its own it does not
    // show that a driver was let in.
    EXPECT_TRUE(waitForLog("Accepting driver connection"));
}

TEST_F(PadlinkdProcess, TheMarkerFileHoldsStartUpOnInternalBuildsOnly) {
    root_.write("tmp/padlinkd_prevent_startup", "");
    // The pass with false has to come first: it needs the marker file that the other pass deletes.
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        root_.write(
            "etc/os_variant.conf",
            std::string("has_internal_diagnostics = 1\nallows_internal_security_policies = ") +
                (internal ? "1\n" : "0\n"));
        ASSERT_TRUE(startLauncher());
        auto haptics = connect(kPadlinkHapticsService, PKHapticServerProtocol::protocol());
        if (internal) {
            // Two lines show that the daemon keeps checking for the file instead of looking once.
            EXPECT_TRUE(waitForLog("Deferring startup...", 2));
            EXPECT_EQ(askBool<&PKHapticServerProtocol::pingWithReply>(
                          haptics, std::chrono::milliseconds(200)),
                      std::nullopt);
            // Releases the held start, after which the waiting connection gets its answer below.
            fs::remove(root_.path() + "/tmp/padlinkd_prevent_startup");
        }
        EXPECT_EQ(askBool<&PKHapticServerProtocol::pingWithReply>(haptics), true);
        EXPECT_EQ(logCount("Deferring startup..."),
                  internal ? logCount("Deferring startup...") : 0u);
        haptics->invalidate();
        launcher_.stop();
    }
}

TEST_F(PadlinkdProcess, RelaysBetweenTheMediaRemoteDaemonDriversAndApps) {
    ASSERT_TRUE(startLauncher());
    const uint64_t H = 77;
    auto driver = connect(kPadlinkDriverService, PKDriverServerProtocol::protocol());
    auto d = driver->remoteObjectProxy();
    d->call<&PKDriverServerProtocol::publishDevice>(
        std::shared_ptr<const PKController>(gamepad(H)));
    // The reply shows the controller is published before other peers refer to its hash.
    ASSERT_EQ(askBool<&PKDriverServerProtocol::pingWithReply>(driver), true);
    // Returns once the daemon has taken everything sent earlier on the driver's connection. It
    // says nothing about messages on other connections.
    auto sync = [&] { ASSERT_EQ(askBool<&PKDriverServerProtocol::pingWithReply>(driver), true); };

    auto recorder = std::make_shared<RecordingApp>();
    auto app = track(FKRelmConnection::initWithMachServiceName(kPadlinkRelayServiceName));
    app->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PadlinkClientProtocol::protocol()));
    app->setExportedObject(recorder);
    app->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::remoteDaemonProxy()));
    app->resume();
    app->remoteObjectProxy()->call<&PKDRelayOperations::ping>();
    // The app has to be accepted before the controller is added, or it would miss the "bazrin 77"
    // call expected next.
    ASSERT_TRUE(waitForLog("acceptNewConnectionFromPKEnabledApp:"));

    Peer vaxtra(installPeer("/System/Library/PrivateFrameworks/Vaxtra.framework/Support"),
                {"vaxtra"});
    ASSERT_TRUE(vaxtra.command("add 77 0 0"));
    EXPECT_EQ(recorder->calls.take(), "bazrin 77");
    EXPECT_TRUE(waitForLog("acceptNewConnectionFromVaxtra:"));

    // Every input of the element table, in order, reaches the app at once (no foreground notice).
    for (int input = 0; input < int(PKInput::Count); ++input)
        d->call<&PKDriverServerProtocol::deviceWithHash>(H, 0.5, int32_t(input));
    // Element numbers in the order of PKInput. The jump from 19 to 25 leaves out 20 and 21, which
    // carry the motion triples below, 22 and 23, which no input produces, and 24, the pause. A new
    // input needs a new entry here.
    const int expected[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 25, 26, 27, 28, 29};
    for (int element : expected)
        EXPECT_EQ(recorder->calls.take(), "value 77 " + std::to_string(element) + " 0.5");
    // Six numbers arrive as two calls: the first three under element 20, the last three under 21,
    // each with 0 as the fourth value.
    d->call<&PKDriverServerProtocol::deviceWithHashSetGravity>(H, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(recorder->calls.take(), "values 77 20 1 2 3 0");
    EXPECT_EQ(recorder->calls.take(), "values 77 21 4 5 6 0");

    // Pause with forward NO reaches nobody; with forward YES every foreground app gets 24 = 1.
    d->call<&PKDriverServerProtocol::pauseDeviceWithHash>(H);
    // Sent after the pause on the same connection. As it is the next call the app records, the
    // pause was dropped, and no waiting for silence is needed.
    d->call<&PKDriverServerProtocol::deviceWithHash>(H, 0.25, 0);
    EXPECT_EQ(recorder->calls.take(), "value 77 0 0.25");
    ASSERT_TRUE(vaxtra.command("add 77 1 0"));
    // The media-remote daemon's messages are handled in order: its ping is logged once the
    // controller's handlers were replaced (the "addController:" line comes before that).
    ASSERT_TRUE(vaxtra.command("ping"));
    // The app's own ping produced the first such line, so the second belongs to the media-remote
    // daemon.
    ASSERT_TRUE(waitForLog("] ping", 2));
    d->call<&PKDriverServerProtocol::pauseDeviceWithHash>(H);
    EXPECT_EQ(recorder->calls.take(), "value 77 24 1");

    // A touch-up is relayed as (0, 0).
    ASSERT_TRUE(vaxtra.command("touch 77 5 6 0"));
    EXPECT_EQ(recorder->calls.take(), "touch 77 0 0 0");
    ASSERT_TRUE(vaxtra.command("touch 77 5 6 1"));
    EXPECT_EQ(recorder->calls.take(), "touch 77 5 6 1");

    // Foreground by pid.
    std::string pid = std::to_string(::getpid());
    ASSERT_TRUE(vaxtra.command("bg " + pid));
    // The notice and the next value travel on different connections, which have no order between
    // them; the log line shows that the app is in the background before the value is sent.
    ASSERT_TRUE(waitForLog("appDidEnterBackgroundWithPID:" + pid));
    d->call<&PKDriverServerProtocol::deviceWithHash>(H, 0.75, 4);
    // Without this the value 0.75 could still be under way when the app returns to the foreground,
    // and then be delivered. The next recorded call being "value 77 5 1" shows it was dropped.
    sync();
    ASSERT_TRUE(vaxtra.command("fg " + pid));
    ASSERT_TRUE(waitForLog("appWillEnterForegroundWithPID:" + pid));
    d->call<&PKDriverServerProtocol::deviceWithHash>(H, 1.0, 5);
    EXPECT_EQ(recorder->calls.take(), "value 77 5 1");

    // An app may not push values or move others.
    app->remoteObjectProxy()->call<&PKDRelayOperations::controllerWithUDIDSetValue>(H, 1.0, 4,
                                                                                    true);
    // Pid 1 is not the app's own, so this would move another process.
    app->remoteObjectProxy()->call<&PKDRelayOperations::appDidEnterBackgroundWithPID>(int32_t(1));
    EXPECT_TRUE(
        waitForLog("Refusing controllerWithUDID:setValue:forElement:forward: from app pid"));
    EXPECT_TRUE(waitForLog("Refusing appDidEnterBackgroundWithPID: from app pid"));

    ASSERT_TRUE(vaxtra.command("remove 77 0"));
    EXPECT_EQ(recorder->calls.take(), "remove 77");

    // A HID plug-in is told apart by where it is installed, and gives its registry ID.
    Peer hid(installPeer("/usr/libexec"), {"hid", "4242"});
    // The peer prints this after issuing its ping, so the daemon's side still has to be awaited
    // through the log.
    EXPECT_EQ(hid.readLine(), "ready");
    EXPECT_TRUE(waitForLog("acceptNewConnectionFromHIDPlugin:"));
    EXPECT_TRUE(waitForLog("Received connection from registryID 4242"));

    // The foreground app's connection ends: the remote's input mode goes back to 0.
    PKSetRemoteInputMode(7);
    // Makes sure the mode really was 7; otherwise the final check for 0 would prove nothing.
    ASSERT_EQ(PKRemoteInputMode(), 7u);
    app->invalidate();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The reset happens in the daemon after it notices the lost connection, so the state is polled
    // for up to ten seconds.
    while (PKRemoteInputMode() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(PKRemoteInputMode(), 0u);
}

TEST_F(PadlinkdProcess, SigtermEndsItWithStatusZeroAndCustomerBuildsLogNothing) {
    root_.write("etc/os_variant.conf", "has_internal_diagnostics = 0\n");
    ASSERT_TRUE(startLauncher());
    auto haptics = connect(kPadlinkHapticsService, PKHapticServerProtocol::protocol());
    // An answer shows that the on-demand start has finished, so there is a process to look up and
    // signal.
    ASSERT_EQ(askBool<&PKHapticServerProtocol::pingWithReply>(haptics), true);
    int64_t pid = launcher_.pidOf(kLabel);
    // kill with pid 0 would signal the test's own process group, and with -1 every process it may
    // reach.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(waitForLog("(pid " + std::to_string(pid) + ") exited with status 0"));
    // Checked after the exit, when the daemon can add no more lines.
    EXPECT_EQ(logCount("Running..."), 0u);
    EXPECT_EQ(logCount("refreshClientTransaction"), 0u);
}
