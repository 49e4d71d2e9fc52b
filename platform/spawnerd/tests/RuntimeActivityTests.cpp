// Activities a program schedules while it runs: kept by the launcher per label and identifier,
// listed, run (starting the program when it is not running), dropped when the program
// invalidates them. They run on the launcher's clock through the same scheduler as the
// activities of launch descriptions, whose timing the launcher's unit tests cover.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "LauncherHarness.h"
#include "SpawnctlRun.h"
#include "fundra/DeviceRootTesting.h"

namespace {

constexpr const char* kLabel = "com.korvane.test.runtime";
constexpr const char* kActivity = "com.korvane.test.runtime/com.korvane.test.runtime";

class RuntimeActivity : public ::testing::Test {
  protected:
    bool start(const char* interval) {
        return launcher_.start(
            root_.path(), kLabel,
            std::string(R"({"Label": "com.korvane.test.runtime", "Program": ")") +
                RUNTIME_ACTIVITY_PROGRAM +
                R"(", "EventStreams": ["com.korvane.test.runtime"],
                                      "EnvironmentVariables": {"RUNTIME_ACTIVITY_INTERVAL": ")" +
                interval + R"("}, "RunAtLoad": true, "ThrottleInterval": 0})");
    }
    void TearDown() override { launcher_.stop(); }

    size_t runs() {
        std::ifstream in(root_.path() + "/ran.txt");
        size_t n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }
    // Waits, a bounded number of polls, for a condition another process brings about.
    template <class F>
    bool eventually(F f) {
        for (int i = 0; i < 2000; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static size_t countActivity(const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("com.korvane.test.runtime"); at != std::string::npos;
             at = out.find("com.korvane.test.runtime", at + 1))
            ++n;
        return n;
    }

    FKTemporaryDeviceRoot root_{"spawnerd-runtime"};
    LauncherHarness launcher_;
};

}  // namespace

TEST_F(RuntimeActivity, IsKeptRunAndDroppedAtTheProgramsWord) {
    ASSERT_TRUE(start("0"));
    // Label and stream name it twice; the scheduled activity makes it three.
    ASSERT_TRUE(eventually([&] {
        std::string out;
        spawnctl({"list"}, &out);
        return countActivity(out) >= 3;
    }));
    ASSERT_EQ(spawnctl({"run", kActivity}), 0);
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));

    // The program ends; the launcher keeps the activity and starts the program to run it.
    int64_t pid = launcher_.pidOf(kLabel);
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] { return launcher_.pidOf(kLabel) != pid; }));
    ASSERT_EQ(spawnctl({"run", kActivity}), 0);
    ASSERT_TRUE(eventually([&] { return runs() == 2; }));

    ASSERT_EQ(spawnctl({"post", "com.korvane.test.runtime", "invalidate"}), 0);
    ASSERT_TRUE(eventually([&] { return spawnctl({"run", kActivity}) != 0; }));
    EXPECT_EQ(runs(), 2u);
}
