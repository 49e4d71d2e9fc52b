// heraldad started by the real launcher on a temporary device root, observed through its log,
// the notification it posts and the directories it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "LauncherHarness.h"
#include "fundra/DeviceRootTesting.h"
#include "kinlink/HRKinlinkEventStreamHandler.h"
#include "system/Dispatch.h"
#include "system/LogFileTesting.h"
#include "system/Notify.h"

namespace {

constexpr const char* kLabel = "com.korvane.heraldad";
// The log subsystem that the daemon's main function writes to differs from its launcher label, so
// log lookups must use this one.
constexpr const char* kMain = "com.korvane.hailcast";
constexpr const char* kKinlink = "com.korvane.kinlink";
constexpr const char* kDropInType = "com.korvane.visitra.dropin";
// Has to equal the name the daemon posts through HRDaemonUp, or each wait for the notification
// times out.
constexpr const char* kDaemonUp = "com.korvane.heralda.daemon-up";

// Gives each test its own device root, launcher and log reader. A test first describes the device,
// then starts the launcher, then waits for the notification or for log lines, because the daemon
// runs in another process and reads its settings from files.
class HeraldadProcess : public ::testing::Test {
  protected:
    void SetUp() override { root_.write("/etc/log.conf", "private_data = 1\nstderr = 0\n"); }
    // The launcher stops before the notification token is cancelled and before the members are
    // destroyed, so the device root outlives the launcher's run.
    void TearDown() override {
        launcher_.stop();
        if (token_ >= 0) notify_cancel(token_);
    }

    // The device as heraldad reads it: audio accessory or not, drop-in flag on or off (and an
    // activation failure to inject).
    void device(bool audioAccessory, bool dropIn, const std::string& activationError = {}) {
        root_.write("/etc/heralda/device.json", std::string(R"({"audioAccessory": )") +
                                                    (audioAccessory ? "true" : "false") + "}");
        // The optional error is spliced in as a further top-level member, so it must be a bare key
        // and value without outer braces. With the flag on it yields {"features": {"server":
        // true}, "activationError": {...}}.
        root_.write("/etc/visitra/visitra.json",
                    std::string(R"({"features": {"server": )") + (dropIn ? "true" : "false") + "}" +
                        (activationError.empty() ? "" : ", " + activationError) + "}");
    }

    // Starts the launcher with heraldad described; `runAtLoad` starts it at once, otherwise the
    // first device-link event does.
    void start(bool runAtLoad) {
        // Registered before the launcher starts, since a notification posted before registration
        // would be lost. The block captures the semaphore by value and so does not depend on the
        // fixture object.
        notify_register_dispatch(kDaemonUp, &token_,
                                 dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                                 [up = up_](int) { dispatch_semaphore_signal(up); });
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel,
                                    std::string(R"({"Label": "com.korvane.heraldad",
                       "Program": ")") + HERALDAD_PROGRAM +
                                        R"(",
                       "EventStreams": ["com.korvane.kinlink.matching"],
                       "RunAtLoad": )" + (runAtLoad ? "true" : "false") +
                                        R"(, "ThrottleInterval": 0})"));
    }

    // Gives up after 20 seconds, so a daemon that never comes up fails the test instead of hanging
    // it.
    bool waitForDaemonUp() {
        return dispatch_semaphore_wait(up_, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC)) ==
               0;
    }

    std::vector<std::string> mainLines() const { return log_.messages(kMain); }

    // Returns the position of the first line equal to the whole message, or -1. As -1 is below
    // each valid index, the order checks on these results also fail when a later line is missing.
    static ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& message) {
        auto it = std::find(lines.begin(), lines.end(), message);
        return it == lines.end() ? -1 : it - lines.begin();
    }

    // Declared ahead of the log reader, which is built from this root's path; members are
    // initialised in declaration order.
    FKTemporaryDeviceRoot root_{"heraldad-process"};
    LogFileReader log_{root_.path()};
    LauncherHarness launcher_;
    dispatch_semaphore_t up_ = dispatch_semaphore_create(0);
    // A negative token means that nothing was registered, and TearDown then skips the
    // cancellation.
    int token_ = -1;
};

}  // namespace

TEST_F(HeraldadProcess, LaunchesInOrderAndSaysItIsUpAfterTheHandlerIsSet) {
    device(false, false);
    start(true);
    ASSERT_TRUE(waitForDaemonUp()) << "no daemon-up notification";
    ASSERT_TRUE(log_.waitForMessage(kMain, "heraldad finished launching"));

    auto lines = mainLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "heraldad launching");
    // The server's description contains an address that changes from run to run, so this line is
    // found by its prefix instead of by indexOf.
    const ptrdiff_t server = [&] {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("Relm server started: <HeraldaServer: 0x", 0) == 0)
                return ptrdiff_t(i);
        return ptrdiff_t(-1);
    }();
    const ptrdiff_t set = indexOf(lines, "Kinlink event stream handler set");
    const ptrdiff_t finished = indexOf(lines, "heraldad finished launching");
    // Index 0 belongs to the launching line, so the server line must come later; a missing line
    // gives -1 and fails too.
    EXPECT_GT(server, 0);
    EXPECT_GT(set, server);
    EXPECT_GT(finished, set);
    EXPECT_EQ(indexOf(lines, "_set_user_dir_suffix failed!"), -1);

    // The per-user temporary directory exists under the daemon's suffix.
    const auto folder = std::filesystem::path(root_.path()) / "var/folders" /
                        std::to_string(::getuid()) / "com.korvane.heraldad" / "T";
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_GT(launcher_.pidOf(kLabel), 0);
}

TEST_F(HeraldadProcess, DropInServiceOnlyOnAnAudioAccessoryWithTheFlagOn) {
    struct Case {
        bool audio, flag, dropIn;
    };
    // Covers all four combinations of the two settings; only the last, with both on, may start the
    // drop-in service.
    for (const Case& c : {Case{false, false, false}, Case{true, false, false},
                          Case{false, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "audio " << c.audio << " flag " << c.flag);
        device(c.audio, c.flag);
        start(true);
        ASSERT_TRUE(waitForDaemonUp());
        ASSERT_TRUE(log_.waitForMessage(kMain, "heraldad finished launching"));
        auto lines = mainLines();
        const ptrdiff_t dropIn =
            indexOf(lines, "Adding drop-in service to Kinlink event stream handler");
        const ptrdiff_t announce =
            indexOf(lines, "Adding announcement service to Kinlink event stream handler");
        EXPECT_GT(announce, 0);
        if (c.dropIn) {
            // The started line must directly precede the adding line. The check on the next
            // statement rules out a missing adding line, whose index of -1 would make the expected
            // value -2.
            EXPECT_EQ(indexOf(lines, "Drop-in core service started: <VisitraCoreService>"),
                      dropIn - 1);
            EXPECT_GT(dropIn, 0);
            EXPECT_LT(dropIn, announce);
        } else {
            EXPECT_EQ(dropIn, -1);
        }
        auto kinlink = log_.messages(kKinlink);
        // The event-stream handler's own log confirms what was really registered, and exactly
        // once, apart from what the main function says it is adding.
        EXPECT_EQ(std::count(kinlink.begin(), kinlink.end(),
                             std::string("Added Kinlink service type ") + kDropInType),
                  c.dropIn ? 1 : 0);
        EXPECT_EQ(
            std::count(kinlink.begin(), kinlink.end(),
                       std::string("Added Kinlink service type ") + kHRHeraldaKinlinkServiceType),
            1);
        // Stopping the daemon and deleting its log lets the next case count registrations from
        // zero; otherwise lines of earlier cases would be counted again.
        launcher_.stop();
        std::filesystem::remove(root_.path() + "/var/log/system.log");
    }
}

TEST_F(HeraldadProcess, DeviceLinkEventsStartItAndActivateTheRegisteredServices) {
    // Both settings are on so that the drop-in type gets registered, and the injected error makes
    // its activation fail in a recognisable way.
    device(true, true, R"("activationError": {"code": 7, "description": "no companion"})");
    start(false);
    // Without RunAtLoad the process must stay down until an event arrives, which shows that the
    // event below is what starts it.
    EXPECT_EQ(launcher_.pidOf(kLabel), 0) << "running before any event";

    ASSERT_TRUE(launcher_.postEvent(kHRKinlinkEventStream, kDropInType));
    ASSERT_TRUE(waitForDaemonUp());
    const std::string failed = std::string("Activation of ") + kDropInType + " failed: ";
    // The first line with the failure prefix decides the result: it must be at error level and
    // carry both the domain and code 7. Until such a line appears the predicate stays false and
    // the wait goes on.
    EXPECT_TRUE(log_.waitUntil([&](const std::vector<LogFileLine>& all) {
        for (const auto& l : all)
            if (l.subsystem == kKinlink && l.message.rfind(failed, 0) == 0)
                return l.level == "Error" &&
                       l.message.find("VisitraCoreErrorDomain") != std::string::npos &&
                       l.message.find("Code=7") != std::string::npos;
        return false;
    })) << "no failed activation logged";
    EXPECT_TRUE(log_.waitForMessage("com.korvane.visitracore", "Activating companion link client"));

    // The daemon is already up by now, so this event checks delivery to a running process, with an
    // activation that succeeds.
    ASSERT_TRUE(launcher_.postEvent(kHRKinlinkEventStream, kHRHeraldaKinlinkServiceType));
    EXPECT_TRUE(log_.waitForMessage(
        kKinlink, std::string("Activation of ") + kHRHeraldaKinlinkServiceType + " finished"));

    // A type nobody registered must be logged and dropped.
    ASSERT_TRUE(launcher_.postEvent(kHRKinlinkEventStream, "com.korvane.unknown"));
    EXPECT_TRUE(log_.waitForMessage(kKinlink,
                                    "No Kinlink service type com.korvane.unknown, event dropped"));
}
