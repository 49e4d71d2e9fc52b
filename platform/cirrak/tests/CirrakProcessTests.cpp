// Two device roots on one cloud file, each with its own running device process: records, change
// sync, pushes to a share participant and account changes made by cirrakctl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Runs the device program as real child processes, so that what one device does has to reach
// another through the shared cloud file. Each root directory has its own configuration naming an
// account and a device, while the cloud file is common to them. A test writes configurations,
// starts the processes, then sends text commands down a pipe and compares the lines that come
// back. The control program is run to its end on the same root to change accounts or fault rules
// under a running process.
extern char** environ;

namespace {

// mkdtemp replaces the six X characters in the string itself, so the pattern is the finished path
// afterwards. An empty string means failure, which SetUp checks.
std::string makeTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Copies the present environment without any existing root setting, then adds the wanted one, so
// the child finds exactly one value for it.
std::vector<std::string> environmentWithRoot(const std::string& root) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("NERITH_ROOT=", 0) != 0) env.emplace_back(*e);
    env.push_back("NERITH_ROOT=" + root);
    return env;
}

// Starts a program with the given root. A negative descriptor leaves that stream as inherited from
// the test. The result is the process ID, or -1 if the start failed.
pid_t spawn(const std::vector<std::string>& argv, const std::string& root, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    // These arrays hold pointers into argv and env, so the strings must stay unchanged until
    // posix_spawn has returned. Both arrays end with a null pointer, as the call requires.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto env = environmentWithRoot(root);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One running device process.
class DeviceProcess {
  public:
    explicit DeviceProcess(const std::string& root) {
        int in[2], out[2];
        // With close-on-exec set, a device started later does not inherit these pipe ends and hold
        // them open. The copies made on the child's descriptors 0 and 1 lack the flag and stay
        // usable.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = spawn({CIRRAK_DEVICE_PROGRAM}, root, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the writing end of the child's input and the reading end of its output.
        // The other two ends are closed here, so end of file can be seen once the child exits.
        in_ = in[1];
        out_ = out[0];
    }
    ~DeviceProcess() {
        // Asks the process to end and closes its input, then waits up to 100 times 20
        // milliseconds, about two seconds. Once the child has been collected in the loop, the next
        // waitpid returns -1 and not 0, so the kill is skipped; it is for a child that is still
        // running.
        send("quit");
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    bool running() const { return pid_ > 0; }
    void send(const std::string& line) {
        std::string l = line + "\n";
        if (in_ >= 0) (void)!::write(in_, l.data(), l.size());
    }
    // The next line of output, waiting at most ten seconds ("" on time-out).
    std::string line() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // One read may bring several lines or part of one. What follows the newline stays in
            // the buffer for the next call, and an unfinished line waits there for more.
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is worked out anew on each pass, so output that trickles in
            // without a newline cannot stretch the ten seconds. End of output and read errors give
            // an empty string as well.
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string ask(const std::string& command) {
        send(command);
        return line();
    }
    // Sends the command and answers the lines up to and including the first that starts with
    // `last`.
    std::vector<std::string> linesUntil(const std::string& command, const std::string& last) {
        send(command);
        std::vector<std::string> out;
        for (;;) {
            std::string l = line();
            // An empty line stands for a time-out or end of output. The lines gathered so far are
            // returned, so the caller's comparison shows how far the process got.
            if (l.empty()) return out;
            out.push_back(l);
            if (l.rfind(last, 0) == 0) return out;
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class CirrakTwoRoots : public ::testing::Test {
  protected:
    void SetUp() override {
        shared_ = makeTempDir("cirrak-cloud");
        rootA_ = makeTempDir("cirrak-root-a");
        rootB_ = makeTempDir("cirrak-root-b");
        ASSERT_FALSE(shared_.empty() || rootA_.empty() || rootB_.empty());
    }
    void TearDown() override {
        // The error code form is used so that a failed removal does not throw. The device
        // processes are locals of the test body and have already ended by now.
        std::error_code ec;
        for (auto& d : {shared_, rootA_, rootB_}) std::filesystem::remove_all(d, ec);
    }
    // Writes the configuration anew, replacing an earlier one. The temporary stream is closed at
    // the end of the statement, so the file is complete on return. An empty account means that the
    // device is signed out.
    void configure(const std::string& root, const std::string& account, const std::string& device) {
        std::filesystem::create_directories(root + "/etc");
        std::ofstream(root + "/etc/cirrak.conf")
            << "cloud_file = " << shared_ << "/cloud.db\naccount = " << account
            << "\ndevice = " << device << "\n";
    }
    // Runs the control program and waits for it, so its change is made when this returns. The
    // result is its exit status, or -1 if it did not start or was ended by a signal.
    int cirrakctl(const std::string& root, std::vector<std::string> args) {
        args.insert(args.begin(), CIRRAKCTL_PROGRAM);
        int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_t pid = spawn(args, root, -1, devnull);
        ::close(devnull);
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string shared_, rootA_, rootB_;
};

}  // namespace

TEST_F(CirrakTwoRoots, ARecordSavedByOneDeviceIsFetchedAndSyncedByTheOther) {
    configure(rootA_, "alice", "hub");
    configure(rootB_, "alice", "tv");
    DeviceProcess a(rootA_), b(rootB_);
    ASSERT_TRUE(a.running() && b.running());
    EXPECT_EQ(a.ask("save Home r1 first"), "saved ok");
    EXPECT_EQ(b.ask("fetch Home r1"), "value first");
    EXPECT_EQ(b.linesUntil("sync private", "synced"),
              (std::vector<std::string>{"changed Home/r1=first", "synced ok"}));
    // Only what changed since the last sync comes again.
    EXPECT_EQ(a.ask("save Home r2 second"), "saved ok");
    EXPECT_EQ(a.ask("delete Home r1"), "deleted ok");
    EXPECT_EQ(b.linesUntil("sync private", "synced"),
              (std::vector<std::string>{"changed Home/r2=second", "deleted Home/r1", "synced ok"}));
    // With nothing changed since the sync before, just the closing line comes.
    EXPECT_EQ(b.linesUntil("sync private", "synced"), (std::vector<std::string>{"synced ok"}));
    EXPECT_EQ(a.ask("user"), b.ask("user"));
}

TEST_F(CirrakTwoRoots, AChangeInTheOwnersZoneReachesTheParticipantAsAPush) {
    configure(rootA_, "alice", "hub");
    configure(rootB_, "bob", "speaker");
    DeviceProcess owner(rootA_), participant(rootB_);
    ASSERT_TRUE(owner.running() && participant.running());
    EXPECT_EQ(owner.ask("save Family r1 one"), "saved ok");
    // The answer is "user " followed by the name, so the name starts at position 5.
    std::string bobUser = participant.ask("user").substr(5);
    std::string aliceUser = owner.ask("user").substr(5);
    std::string shared = owner.ask("share Family " + bobUser);
    ASSERT_EQ(shared.rfind("shared https://", 0), 0u) << shared;
    // The answer has the form "shared ADDRESS TOKEN". The address starts at 7, after "shared ",
    // and runs to the next space; with a space at 30 its length is 30 - 7 = 23. The token is what
    // follows the last space.
    std::string url = shared.substr(7, shared.find(' ', 7) - 7);
    std::string token = shared.substr(shared.rfind(' ') + 1);
    EXPECT_EQ(participant.ask("accept " + url + " " + token), "accepted Family " + aliceUser);
    EXPECT_EQ(participant.ask("subscribe shared"), "subscribed ok");
    participant.send("listen");
    // Waiting for this line before the owner saves makes sure that the participant is already
    // listening when the change happens.
    EXPECT_EQ(participant.line(), "connected");
    EXPECT_EQ(owner.ask("save Family r2 two"), "saved ok");
    EXPECT_EQ(participant.line(), "push 3");
    // The zone belongs to the other account, so the fetch names the shared database and the owner
    // as well.
    EXPECT_EQ(participant.ask("fetch Family r2 shared " + aliceUser), "value two");
    auto synced = participant.linesUntil("sync shared", "synced");
    // Looks for the one line instead of comparing the whole list, because this first sync also
    // covers what was in the zone before, such as r1.
    EXPECT_NE(std::find(synced.begin(), synced.end(), "changed Family/r2=two"), synced.end());
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.back(), "synced ok");
}

TEST_F(CirrakTwoRoots, ACirrakctlAccountChangeReachesARunningProcess) {
    configure(rootA_, "alice", "hub");
    DeviceProcess device(rootA_);
    ASSERT_TRUE(device.running());
    EXPECT_EQ(device.ask("user").rfind("user _", 0), 0u);
    // Watching must be confirmed before the account is altered, so that the change is seen as one
    // and not as the starting state.
    EXPECT_EQ(device.ask("watch-account"), "watching");
    ASSERT_EQ(cirrakctl(rootA_, {"account", "alice", "encryption=0"}), 0);
    EXPECT_EQ(device.line(), "account-changed");
    // Signing out on the device is a change too.
    configure(rootA_, "", "hub");
    EXPECT_EQ(device.line(), "account-changed");
    // The process was not restarted, so the error shows that it took up the new configuration
    // while running.
    EXPECT_EQ(device.ask("user"), "user error 9");
}

// Fault rules that cirrakctl adds or clears in the cloud file reach the next call of a process
// that is already running.
TEST_F(CirrakTwoRoots, CirrakctlFaultRulesReachTheNextCallOfARunningProcess) {
    configure(rootA_, "alice", "hub");
    DeviceProcess device(rootA_);
    ASSERT_TRUE(device.running());
    EXPECT_EQ(device.ask("save Home r1 first"), "saved ok");
    // The rule names one kind of call, so the save fails with code 7 while the fetch after it
    // still answers.
    ASSERT_EQ(cirrakctl(rootA_, {"fault", "add", "kind=modifyRecords", "code=7"}), 0);
    EXPECT_EQ(device.ask("save Home r2 second"), "saved error 7");
    EXPECT_EQ(device.ask("fetch Home r1"), "value first");
    ASSERT_EQ(cirrakctl(rootA_, {"fault", "clear"}), 0);
    // The same save that was refused goes through once the rule is cleared, with no restart in
    // between.
    EXPECT_EQ(device.ask("save Home r2 second"), "saved ok");
}
