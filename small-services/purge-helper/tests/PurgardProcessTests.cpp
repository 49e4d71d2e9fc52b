// purgard started on demand by the real launcher on a temporary device root: callbacks through
// its callback service, the daily activity and low-disk events through the launcher, observed in
// the root's files and log file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "LauncherHarness.h"
#include "PurgardTestSupport.h"
#include "reclaimo/ReclaimoTesting.h"
#include "relm/LaunchProtocol.h"
#include "relm/relm.h"
#include "relm/testing/SelfExecutable.h"

namespace {

// Each test runs the real daemon in its own process and reaches it only from outside: through
// callback calls, an activity request to the launcher, posted events or signals. SetUp writes the
// log configuration, the entitlement and the root volume first, so that they exist before
// startLauncher and before the first demand starts the daemon. Results are read back from the
// root's files, the simulated volume and the log file. As the two processes run side by side, a
// test waits for a log line before it checks what a handler did.
constexpr const char* kLabel = "com.korvane.purgard";
constexpr const char* kClient = "com.korvane.purgard";

class PurgardProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("etc/log.conf", "private_data = 1\n");
        grantCacheDeletion(true);
        // Free space is 1000, with 800 purgeable bytes of type 0 and 50 of type 1; the amounts
        // expected below derive from these.
        ASSERT_TRUE(
            KVFSTestingWriteVolumes({{"/private/var", FKValue(rootVolume(1000, {800, 50}))}}));
    }
    // Runs even when a fatal assertion ends the test early, so the launcher is stopped in that
    // case too.
    void TearDown() override { launcher_.stop(); }

    // The entry is keyed by this test executable, which is the caller of the callbacks. The
    // refused variant holds the string "yes" instead of leaving the key out, so a check for mere
    // presence would wrongly let it pass.
    void grantCacheDeletion(bool granted) {
        root_.write("etc/relm/entitlements.json",
                    "{\"" + selfExecutable() +
                        "\": {\"signing-identifier\": \"com.korvane.test\", "
                        "\"extension\": false, \"entitlements\": {\"com.korvane.private.reclaimo."
                        "cache-deletion\": " +
                        (granted ? "true" : "\"yes\"") + "}}}");
    }

    // The names here must match the ones used elsewhere: the label in pidOf, the service suffix in
    // kClient, the activity in runActivity and the stream in postEvent. Starting the launcher does
    // not yet start the program.
    bool startLauncher() {
        return launcher_.start(root_.path(), kLabel, R"({
            "Label": "com.korvane.purgard",
            "Program": ")" PURGARD_PROGRAM R"(",
            "Services": ["com.korvane.reclaimo.client.com.korvane.purgard"],
            "EventStreams": ["com.korvane.dispatch.vfs"],
            "Activities": {"com.korvane.purgard.daily": {"Interval": 0}},
            "ThrottleInterval": 0 })");
    }

    // Reads the whole file anew; one that does not exist yet gives an empty string, so polling can
    // begin before the first log line.
    std::string logText() const {
        std::ifstream in(root_.path() + "/var/log/system.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (bounded) until the root's log file holds the text `count` times.
    bool waitForLog(const std::string& text, size_t count = 1) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string all = logText();
            size_t n = 0;
            for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
                ++n;
            // The count covers the whole log, not just what was added since the call. To wait for
            // a second run of the same line a test must pass 2, as 1 is already met by the earlier
            // line.
            if (n >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // True means that the launcher replied without an error. The callers still wait for the
    // handler's log lines before they look at its effects.
    bool runActivity(const char* activity) {
        relm_connection_t c =
            relm_connection_create_named_service(relm::launch::kServiceName, nullptr, 0);
        relm_connection_set_event_handler(c, [](relm_object_t) {});
        relm_connection_resume(c);
        relm_object_t m = relm_dictionary_create();
        relm_dictionary_set_string(m, relm::launch::kCommand, relm::launch::kRunActivity);
        relm_dictionary_set_string(m, relm::launch::kActivity, activity);
        relm_object_t reply = relm_connection_send_message_with_reply_sync(c, m);
        relm_connection_cancel(c);
        // The type is tested before the key is read; a reply that is no dictionary counts as
        // failure.
        return relm_get_type(reply) == RELM_TYPE_DICTIONARY &&
               !relm_dictionary_get_string(reply, relm::launch::kError);
    }

    ReclaimoTestingReply call(const char* callback, int urgency, const FKDictionary& request) {
        return ReclaimoTestingCall(kClient, callback, urgency, request);
    }

    void installSubmissionModule(mode_t fileMode) {
        std::string dir =
            root_.path() + "/System/Library/PrivateFrameworks/QSASubmissionClient.framework";
        fs::create_directories(dir);
        // QSALibraryIsTrusted also refuses the library when a directory above it is writable by
        // group or others, which the umask could cause. Forcing 0755 leaves fileMode as the only
        // thing that decides. The length comparison ends the loop at the root, whose own mode is
        // not touched.
        for (std::string d = dir; d.size() > root_.path().size(); d = fs::path(d).parent_path())
            ::chmod(d.c_str(), 0755);
        std::string file = dir + "/QSASubmissionClient";
        // Overwriting is needed because one test installs the module twice. The mode is set after
        // the copy, so it does not depend on that of the built module.
        fs::copy_file(QSA_MODULE, file, fs::copy_options::overwrite_existing);
        ::chmod(file.c_str(), fileMode);
    }

    // Declared before launcher_ and therefore destroyed after it, since members are destroyed in
    // reverse order.
    FKTemporaryDeviceRoot root_{"purgard-process"};
    LauncherHarness launcher_;
};

const FKDictionary kRootRequest{{RECLAIMO_VOLUME, FKValue("/private/var")}};

}  // namespace

TEST_F(PurgardProcess, CallbacksAnswerTheCacheDeletionServiceOnly) {
    ASSERT_TRUE(startLauncher());
    // No process exists until the first call demands one; the pid turns positive after it.
    EXPECT_EQ(launcher_.pidOf(kLabel), 0);
    auto reply = call("purgeable", 0, kRootRequest);
    ASSERT_TRUE(reply.answered);
    ASSERT_TRUE(reply.answer) << reply.error;
    EXPECT_EQ(amountOf(*reply.answer), 800u);
    EXPECT_GT(launcher_.pidOf(kLabel), 0);

    FKDictionary purge = kRootRequest;
    purge[RECLAIMO_AMOUNT] = bytesValue(300);
    reply = call("purge", 2, purge);
    ASSERT_TRUE(reply.answer) << reply.error;
    EXPECT_EQ(amountOf(*reply.answer), 300u);
    // The 300 bytes purged are added to the free space: 1000 + 300 = 1300.
    EXPECT_EQ(
        FKValue(KVFSTestingVolume("/private/var")).objectForKey("FreeSpace").unsignedIntegerValue(),
        1300u);

    // Per-service purges, and a failing file system, answer through the same service.
    FKDictionary perService = purge;
    perService[RECLAIMO_SERVICES] =
        FKValue(FKArray{FKValue("com.korvane.mediastreaming.purgeable")});
    // 20 lies within the 50 bytes of type 1, so the single named service can meet it.
    perService[RECLAIMO_AMOUNT] = bytesValue(20);
    reply = call("purge", 1, perService);
    ASSERT_TRUE(reply.answer) << reply.error;
    EXPECT_EQ(amountOf(*reply.answer), 20u);
    FKDictionary failing = rootVolume(1000, {800, 50});
    // 5 is EIO, whose text "Input/output error" is expected in the answer.
    failing["PurgeError"] = FKValue(5);
    ASSERT_TRUE(KVFSTestingWriteVolumes({{"/private/var", FKValue(failing)}}));
    reply = call("purge", 2, purge);
    ASSERT_TRUE(reply.answer) << reply.error;
    EXPECT_EQ(FKValue(*reply.answer).objectForKey(RECLAIMO_AMOUNT).unsignedIntegerValue(), 0u);
    FKValue text = FKValue(*reply.answer).objectForKey(RECLAIMO_ERROR);
    ASSERT_TRUE(text.isString());
    EXPECT_NE(text.asString()->find("KVFSIOC_PURGE_FILES failed: "), std::string::npos);
    EXPECT_NE(text.asString()->find(" : Input/output error"), std::string::npos);
    // Writing the volumes afresh also drops the recorded purges, which is why the last check can
    // expect a count of 0.
    ASSERT_TRUE(KVFSTestingWriteVolumes({{"/private/var", FKValue(rootVolume(1300, {500, 50}))}}));

    // Periodic returns no dictionary. The reply keeps this apart from a refusal, which sets the
    // error text.
    reply = call("periodic", 3, {});
    EXPECT_TRUE(reply.answered);
    EXPECT_FALSE(reply.answer);
    EXPECT_TRUE(reply.error.empty());

    // A caller whose right is not the boolean true is refused, and nothing is purged.
    grantCacheDeletion(false);
    // Earlier calls from this same process were allowed, so the refusal shows that their
    // permission is not carried over.
    reply = call("purge", 4, purge);
    EXPECT_EQ(reply.error, "not entitled");
    EXPECT_FALSE(reply.answer);
    EXPECT_EQ(purgeCount(), 0u);
}

TEST_F(PurgardProcess, TheDailyActivityEmptiesTheUrgencyOneDirectoriesOnly) {
    fillOrphans();
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(runActivity("com.korvane.purgard.daily"));
    ASSERT_TRUE(waitForLog("relm activity handler calling purge_orphans(kReclaimoUrgencyLow)"));
    // The "calling" line only shows that emptying has begun, so the directories are compared after
    // EXIT.
    ASSERT_TRUE(waitForLog("relm activity handler EXIT", 2));  // the check-in, then the run
    EXPECT_EQ(emptiedOrphans(), orphansUpTo(1));
}

TEST_F(PurgardProcess, CorvexosLowDiskEventsClearTmpWithoutFollowingLinks) {
    root_.write("etc/os_variant.conf", "is_corvexos.com.korvane.purgard = 1\n");
    // Making a second root redirects NERITH_ROOT to it. The variable must point back at root_
    // before FKDevicePath is used or the launcher starts.
    FKTemporaryDeviceRoot outside{"purgard-outside"};
    ::setenv("NERITH_ROOT", root_.path().c_str(), 1);
    std::ofstream(outside.path() + "/precious") << "keep";
    makeFile("/tmp/stale");
    fs::create_symlink(outside.path() + "/precious", FKDevicePath("/tmp/link"));
    fs::create_directory_symlink(outside.path(), FKDevicePath("/tmp/dirlink"));
    fillOrphans();

    // A low volume that is not the root volume: only the skip line.
    FKDictionary other = rootVolume(10, {5});
    // This volume is low on space but not marked as root, while the root volume is not low, so the
    // event must purge nothing.
    other.erase("Root");
    other["LowSpace"] = FKValue("verylow");
    ASSERT_TRUE(KVFSTestingWriteVolumes({{"/private/var", FKValue(rootVolume(1000, {800}))},
                                         {"/private/var/other", FKValue(other)}}));
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(launcher_.postEvent("com.korvane.dispatch.vfs", "lowdisk"));
    ASSERT_TRUE(waitForLog("Skipping low disk event"));
    // Without this wait the next two checks could pass merely because the handler was still
    // running.
    ASSERT_TRUE(waitForLog("relm stream handler EXIT"));
    EXPECT_TRUE(emptiedOrphans().empty());
    EXPECT_TRUE(exists("/tmp/stale"));

    FKDictionary low = rootVolume(1000, {800});
    low["LowSpace"] = FKValue("low");
    ASSERT_TRUE(KVFSTestingWriteVolumes({{"/private/var", FKValue(low)}}));
    ASSERT_TRUE(launcher_.postEvent("com.korvane.dispatch.vfs", "lowdisk"));
    ASSERT_TRUE(waitForLog("relm stream handler calling purge_orphans"));
    ASSERT_TRUE(waitForLog("relm stream handler EXIT", 2));
    EXPECT_EQ(emptiedOrphans().size(), 12u);
    EXPECT_FALSE(exists("/tmp/stale"));
    EXPECT_FALSE(exists("/tmp/link"));
    EXPECT_FALSE(exists("/tmp/dirlink"));
    EXPECT_TRUE(exists("/tmp"));
    EXPECT_TRUE(fs::exists(outside.path() + "/precious"));
    // The purgeable bytes of type 0 were purged at the highest urgency.
    FKValue purges = FKValue(KVFSTestingVolume("/private/var")).objectForKey("Purges");
    ASSERT_EQ(purges.count(), 1u);
    EXPECT_EQ(purges.objectAtIndex(0).objectForKey("Requested").unsignedIntegerValue(), 800u);
    // Urgency 4 gives 0x10 << 4 = 0x100, and 0x10 is set as well.
    EXPECT_EQ(purges.objectAtIndex(0).objectForKey("Flags").unsignedIntegerValue(), 0x110u);
}

TEST_F(PurgardProcess, SignalsEndItWithStatusZero) {
    ASSERT_TRUE(startLauncher());
    struct Case {
        int signal;
        const char* line;
    };
    int round = 0;
    for (const Case& c : {Case{SIGTERM, "RECEIVED SIGTERM"}, Case{SIGQUIT, "RECEIVED SIGQUIT"}}) {
        SCOPED_TRACE(c.line);
        ++round;
        // Each round needs a live process, and this call starts one on demand; in the second round
        // it replaces the one ended by SIGTERM.
        ASSERT_TRUE(call("purgeable", 1, kRootRequest).answer);
        int64_t pid = launcher_.pidOf(kLabel);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), c.signal), 0);
        EXPECT_TRUE(waitForLog(c.line));
        // The pid tells the two rounds' exit lines apart, and the wait keeps the next call from
        // reaching a process that is going down.
        EXPECT_TRUE(waitForLog("(pid " + std::to_string(pid) + ") exited with status 0"));
    }
}

TEST_F(PurgardProcess, TheSubmissionLibraryLoadsOnlyWhenOnlyTheAdministratorCanWriteIt) {
    FKDictionary purge = kRootRequest;
    purge[RECLAIMO_AMOUNT] = bytesValue(10);

    installSubmissionModule(0666);
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(call("purge", 4, purge).answer);
    EXPECT_TRUE(
        waitForLog("Unable to get QSASubmissionClient FKClassFromString:QSASubmissionClient"));
    EXPECT_FALSE(exists("/var/db/qsasubmission/submissions.log"));
    // The load is tried once per process, so this one would never see the corrected file mode.
    // Ending it makes the next call start a fresh process.
    int64_t pid = launcher_.pidOf(kLabel);
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    ASSERT_TRUE(waitForLog("(pid " + std::to_string(pid) + ") exited with status 0"));

    installSubmissionModule(0755);
    ASSERT_TRUE(call("purge", 4, purge).answer);
    EXPECT_TRUE(waitForLog("Qsanalytics logs submitted successfully."));
    ASSERT_TRUE(call("purge", 3, purge).answer);  // other urgencies submit nothing
    root_.write("etc/qsasubmission.conf", "submit = 0\n");
    ASSERT_TRUE(call("purge", 4, purge).answer);
    EXPECT_TRUE(waitForLog("Failed to submit qsanalytics logs."));
    std::ifstream in(root_.path() + "/var/db/qsasubmission/submissions.log");
    // Four purges leave two lines: the first had no library, and the one at urgency 3 submits
    // nothing.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "submitted\nfailed\n");
}
