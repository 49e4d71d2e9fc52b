// Privgate started on demand by the real launcher on a temporary device root.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#include "LauncherHarness.h"
#include "PRKeychainStore.h"
#include "PRPrivgate.h"
#include "PRPrivgateProtocol.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "guardra/GuardraTesting.h"
#include "korvanemediaservices/KorvaneMediaServicesTesting.h"
#include "relm/FKRelmConnection.h"

namespace {

constexpr const char* kLabel = "com.korvane.Privora.Privgate";
using Answer = std::tuple<bool, int64_t, bool>;

class PrivgateProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            QSVTestingWriteBag("Privora", "1",
                               FKValue(FKDictionary{{"IsPrivoraEnforced", FKValue(false)},
                                                    {"PrivoraEnforcementReason", FKValue(1001)}})));
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel, R"({
            "Label": "com.korvane.Privora.Privgate",
            "Program": ")" PRIVGATE_PROGRAM R"(",
            "Services": ["com.korvane.Privora.Privgate"],
            "ThrottleInterval": 0 })"));
    }
    void TearDown() override { launcher_.stop(); }

    static std::optional<Answer> ask() {
        auto c = FKRelmConnection::initWithMachServiceName(kPrivgateServiceName);
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(PRPrivgateProtocol::protocol()));
        c->resume();
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Answer> answer;
        bool done = false;
        c->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) {
             std::lock_guard<std::mutex> l(mu);
             done = true;
             cv.notify_all();
         })
            ->call<&PRPrivgateProtocol::appTrackingEnforcement>(
                std::function<void(bool, int64_t, bool)>([&](bool e, int64_t r, bool n) {
                    std::lock_guard<std::mutex> l(mu);
                    answer = Answer(e, r, n);
                    done = true;
                    cv.notify_all();
                }));
        {
            std::unique_lock<std::mutex> l(mu);
            cv.wait_for(l, std::chrono::seconds(20), [&] { return done; });
        }
        c->invalidate();
        return answer;
    }

    // Waits (bounded) for the refresh that follows a reply: the last of the three items.
    static bool waitForReads(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (QSVTestingReads().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits until the refresh after the first reply is over, then asks: the refresh writes the
    // last-lookup item last, so once the keychain holds it (read here, without a request) all
    // three are written. Asking meanwhile would not do: a request that finds the item missing
    // starts a refresh of its own, and a request after it may find an item missing while that
    // refresh writes it again (each write deletes the item first), and get the default answer.
    std::optional<Answer> waitForCachedAnswer() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!PRKeychainStore::objectForKey(kPrivgateLastBagLookupKey, nullptr).asDate()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ask();
    }
    bool waitForLog(const std::string& text) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(root_.path() + "/var/log/system.log");
            if (std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    FKTemporaryDeviceRoot root_{"privgate-process"};
    LauncherHarness launcher_;
};

}  // namespace

TEST_F(PrivgateProcess, TheThreeReplyShapes) {
    EXPECT_EQ(ask(), Answer(true, 0, true));  // default
    ASSERT_TRUE(waitForReads(2));
    EXPECT_EQ(waitForCachedAnswer(), Answer(false, 1001, false));
    size_t reads = QSVTestingReads().size();

    auto suite = FKUserDefaults::initWithSuiteName("com.korvane.Privora");
    ASSERT_TRUE(suite->setObject(FKValue(true), "TrackingEnforced"));
    ASSERT_TRUE(suite->setObject(FKValue(77), "ReasonCode"));
    EXPECT_EQ(ask(), Answer(false, 1001, false)) << "not internal: overrides ignored";
    root_.write("etc/devquery.conf", "korvane-internal-install = 1\n");
    EXPECT_EQ(ask(), Answer(true, 77, true));  // override
    EXPECT_EQ(QSVTestingReads().size(), reads) << "no refresh on the same day";
}

TEST_F(PrivgateProcess, KeychainFailuresGiveTheDefaultAndSigtermEndsIt) {
    EXPECT_EQ(ask(), Answer(true, 0, true));
    ASSERT_TRUE(waitForReads(2));
    // The refresh has written its items before the keychain is damaged, so no late write of it
    // can repair the file.
    EXPECT_EQ(waitForCachedAnswer(), Answer(false, 1001, false));
    std::string file = GuardraTestingKeychainPath();
    { std::ofstream(file, std::ios::trunc) << "garbage"; }
    EXPECT_EQ(ask(), Answer(true, 0, true));
    EXPECT_EQ(ask(), Answer(true, 0, true));

    int64_t pid = launcher_.pidOf(kLabel);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(waitForLog("(pid " + std::to_string(pid) + ") exited with status 0"));
}
