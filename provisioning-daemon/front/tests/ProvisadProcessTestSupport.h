// provisad started by the real launcher on a temporary device root with a home store fixture,
// reached only through the launcher; observed through its replies, the settings suite and the
// log file of the root.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherHarness.h"
#include "ProvisadTestSupport.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "provisa/PVHomeSettingsProviding.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKRelmConnection.h"
#include "system/ProgramRunTesting.h"

namespace provisad_test {

using provisad_testing::eventually;
using provisad_testing::kAda;
using provisad_testing::kBob;
using provisad_testing::kEndpoint;
using provisad_testing::kHome;
using provisad_testing::kOtherHome;
using provisad_testing::kSpeaker;
using provisad_testing::U;

// A home with this speaker, its owner Ada (store account allowed, explicit content allowed,
// listening history on this speaker) and, in another home, nothing of ours.
inline std::string homeFixture() {
    return std::string(R"({"status": 0, "currentAccessory": ")") + kSpeaker +
           R"(", "currentUser": ")" + kAda + R"(", "homes": [{"id": ")" + kHome +
           R"(", "name": "Home", "owner": ")" + kAda + R"(", "users": [{"id": ")" + kAda +
           R"(", "name": "Ada",
                 "settings": {"root.mediaServices.allowMelvraAccount": true,
                              "root.mediaServices.allowExplicitContent": true},
                 "listeningHistory": [")" +
           kSpeaker + R"("]}],
           "accessories": [{"id": ")" +
           kSpeaker + R"(", "name": "Speaker", "category": "speaker",
                            "preferredMediaUser": ")" +
           kAda + R"(", "preferredUserSelectionType": 1}]},
           {"id": ")" +
           kOtherHome + R"(", "name": "Cabin"}]})";
}

inline std::string selfExecutable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

class ProvisadProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        DomvarTesting::reset();
        root_.write("etc/log.conf", "private_data = 1\nlevel = debug\nstderr = 0\n");
        root_.write("etc/plavora/features.conf", "home_media_settings = 1\n");
        grantClientRight(true);
        // A device whose stored data is current: no migration step at start-up.
        FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
            ->setObject(FKValue(1ull), "version");
        ASSERT_TRUE(DomvarTesting::loadFixture(homeFixture()));
        ASSERT_TRUE(
            launcher_.start(root_.path(), "com.korvane.provisad",
                            std::string(R"({"Label": "com.korvane.provisad", "Program": ")") +
                                PROVISAD_PROGRAM + R"(", "Services": ["com.korvane.provisa.server"],
                                        "EventStreams": ["com.korvane.tidingd.matching"],
                                        "ThrottleInterval": 0})"));
    }
    void TearDown() override {
        launcher_.stop();
        DomvarTesting::reset();
    }

    void grantClientRight(bool granted) {
        root_.write("etc/relm/entitlements.json",
                    granted ? "{\"" + selfExecutable() + "\": {\"entitlements\": {\"" +
                                  kProvisaClientEntitlement + "\": true}}}"
                            : std::string("{}"));
    }

    // One home-settings call; nothing when it failed or no answer came.
    template <auto M, class... A>
    std::optional<bool> ask(A... args) {
        auto c = FKRelmConnection::initWithMachServiceName(kProvisaServerServiceName);
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(PVHomeSettingsProviding::protocol()));
        c->resume();
        struct Box {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            std::optional<bool> answer;
        };
        auto box = std::make_shared<Box>();
        auto proxy = c->remoteObjectProxyWithErrorHandler([box](FKErrorPtr) {
            std::lock_guard<std::mutex> lock(box->mu);
            box->done = true;
            box->cv.notify_all();
        });
        proxy->template call<M>(args..., std::function<void(bool)>([box](bool v) {
                                    std::lock_guard<std::mutex> lock(box->mu);
                                    box->answer = v;
                                    box->done = true;
                                    box->cv.notify_all();
                                }));
        {
            std::unique_lock<std::mutex> lock(box->mu);
            box->cv.wait_for(lock, std::chrono::seconds(20), [&] { return box->done; });
        }
        c->invalidate();
        return box->answer;
    }

    std::string log() const {
        std::ifstream in(root_.path() + "/var/log/system.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t logCount(const std::string& text) const {
        std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool logged(const std::string& text) const {
        return eventually([&] { return logCount(text) > 0; });
    }
    // The same for a line that the daemon of process `pid` wrote (each line starts with the
    // program's name and its "[pid:thread]"); when it did not come, the last lines by or about
    // that daemon (the launcher names it "pid <pid>").
    ::testing::AssertionResult loggedBy(int64_t pid, const std::string& text) const {
        const std::string writer = "provisad[" + std::to_string(pid) + ":",
                          named = "pid " + std::to_string(pid);
        std::vector<std::string> mine;
        auto found = [&] {
            mine.clear();
            std::istringstream lines(log());
            for (std::string line; std::getline(lines, line);) {
                if (line.find(writer) != std::string::npos) {
                    if (line.find(text) != std::string::npos) return true;
                    mine.push_back(line);
                } else if (line.find(named) != std::string::npos) {
                    mine.push_back(line);
                }
            }
            return false;
        };
        if (eventually(found)) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
                       << "\"" << text << "\" not logged by pid " << pid << "; its last lines:";
        for (size_t i = mine.size() > 30 ? mine.size() - 30 : 0; i < mine.size(); ++i)
            failure << "\n" << mine[i];
        return failure;
    }
    static FKValue setting(const char* key) {
        return FKUserDefaults::initWithSuiteName(kProvisaSettingsDomain)->objectForKey(key);
    }
    static bool change(const std::function<bool(domvar::StoreState&)>& f) {
        FKErrorPtr e;
        return domvar::modifyStore(f, &e);
    }
    // A tool run on this root from an argument vector; its exit status.
    static int tool(const char* program, const std::vector<std::string>& args) {
        return run(program, args).status;
    }
    static ProgramRun run(const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(program, argv);
    }
    // The launcher's control tool ("list", "run <activity>", ...) and the cloud's ("fault add
    // kind=... code=...", "lose-identity <account>", ...), on this root.
    static ProgramRun spawnctl(const std::vector<std::string>& args) {
        return run(SPAWNCTL_PROGRAM, args);
    }
    static ProgramRun cirrakctl(const std::vector<std::string>& args) {
        return run(CIRRAKCTL_PROGRAM, args);
    }
    // Starts the daemon with a request and waits until it answers it from the home: until its
    // home data is ready it answers false (no home), and keeps that answer until its first start
    // fills the settings again.
    void startByAsking() {
        ASSERT_TRUE(eventually([&] {
            return ask<&PVHomeSettingsProviding::allowMelvraAccount>(
                       std::optional<FKUUID>(U(kAda))) == true;
        }));
    }
    // Started and through its second phase: the daemon that answered logged it itself (after a
    // restart, the line of the daemon before stays in the log).
    void startAndSettle() {
        ASSERT_NO_FATAL_FAILURE(startByAsking());
        const int64_t pid = launcher_.pidOf("com.korvane.provisad");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(loggedBy(pid, "Starting migration"));
    }

    FKTemporaryDeviceRoot root_{"provisad-process"};
    LauncherHarness launcher_;
};

}  // namespace provisad_test
