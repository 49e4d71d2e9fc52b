// The touch-preference answers from preference suites on a temporary device root, directly and
// through the protocol service inside the test process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "ServiceDelegate.h"
#include "Tactora.h"
#include "TactoraTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "system/LogTesting.h"

namespace {

// Gives each test its own device root, so preferences stored by one test are not seen by the next.
class TactoraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file has to be in place before the reload, or the reload would not find the setting.
        deviceRoot_.write("etc/log.conf", "private_data = 1\n");
        LogTestingReloadConfiguration();
    }
    void TearDown() override { LogTestingReloadConfiguration(); }

    FKTemporaryDeviceRoot deviceRoot_{"tactora-test"};
};

size_t errorLines(const LogCapture& log) {
    size_t n = 0;
    for (const auto& r : log.records())
        if (r.type == OS_LOG_TYPE_ERROR) ++n;
    return n;
}

// Works only with an operation that replies before it returns: the callback refers to locals of
// this function. Counting the calls catches both a missing reply and a second one.
bool ask(Tactora& t, void (Tactora::*op)(std::function<void(bool)>)) {
    int calls = 0;
    bool answer = false;
    (t.*op)([&](bool v) {
        ++calls;
        answer = v;
    });
    EXPECT_EQ(calls, 1);
    return answer;
}

}  // namespace

TEST_F(TactoraTest, RemoteTouchDisabledFollowsTheClickpadMode) {
    struct Case {
        const char* what;
        FKValue mode;
        bool disabled;
        const char* errorLine;
    };
    // A null errorLine means that no error may be logged. Only mode 1 disables touch. Modes 0 and
    // 2 both answer false, but 2 must also log an error, which tells a known mode from an unknown
    // one. The boolean true counts as mode 1.
    const Case cases[] = {
        {"absent", FKValue(), false, nullptr},
        {"mode 0", FKValue(0), false, nullptr},
        {"mode 1", FKValue(1), true, nullptr},
        {"mode 2", FKValue(2), false, "Unrecognized remote clickpad mode value 2"},
        {"negative", FKValue(-1), false, "Unrecognized remote clickpad mode value -1"},
        {"boolean true", FKValue(true), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storePreference(kTactoraTVSuite, kTactoraRemoteClickpadModeKey, c.mode);
        // Created after the preference is written and anew for each case, so an error line of one
        // case is not counted in the next.
        LogCapture log;
        Tactora tactora;
        EXPECT_EQ(ask(tactora, &Tactora::veskRemoteTouchDisabledWithReply), c.disabled);
        // This line is expected in each case, also beside an error: mode 2 logs the unrecognized
        // value and then "Touch disabled: 0".
        EXPECT_TRUE(log.contains(std::string("Touch disabled: ") + (c.disabled ? "1" : "0")));
        size_t errors = errorLines(log);
        EXPECT_EQ(errors, c.errorLine ? 1u : 0u);
        if (c.errorLine) {
            EXPECT_TRUE(log.contains(c.errorLine));
        }
        // Checks every captured record, not only the errors, so a line logged under another
        // subsystem or category fails the case.
        for (const auto& r : log.records()) {
            EXPECT_EQ(r.subsystem, "com.korvane.Fingrel.SessionFilter");
            EXPECT_EQ(r.category, "PreferenceProvider");
        }
    }
}

TEST_F(TactoraTest, ContinuousRecordingDefaultsToOnAndRefusesMistypedValues) {
    struct Case {
        const char* what;
        FKValue value;
        bool enabled;
        const char* errorLine;
    };
    // An absent key means on, but a value of the wrong type means off and an error, so the two
    // must not be handled alike. Numbers are accepted as booleans without an error: 0 gives false
    // and 5 gives true.
    const Case cases[] = {
        {"absent", FKValue(), true, nullptr},
        {"false", FKValue(false), false, nullptr},
        {"true", FKValue(true), true, nullptr},
        {"number 0", FKValue(0), false, nullptr},
        {"number 5", FKValue(5), true, nullptr},
        {"text", FKValue("yes"), false,
         "Preference domain com.korvane.ContinuousRecording key ContinuousRecording invalid "
         "value yes"},
        // The array's description spans lines: the start of the line is enough here.
        {"array", FKValue(FKArray{FKValue(1)}), false,
         "Preference domain com.korvane.ContinuousRecording key ContinuousRecording invalid "
         "value ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storePreference(kTactoraContinuousRecordingSuite, kTactoraContinuousRecordingKey, c.value);
        LogCapture log;
        Tactora tactora;
        EXPECT_EQ(ask(tactora, &Tactora::continuousRecordingEnabledWithReply), c.enabled);
        size_t errors = errorLines(log);
        // An exact count, so a mistyped value must be reported once per query and a usable one not
        // at all.
        EXPECT_EQ(errors, c.errorLine ? 1u : 0u);
        if (c.errorLine) {
            EXPECT_TRUE(log.containsFragment(c.errorLine));
        }
    }
}

TEST_F(TactoraTest, ObjectReadsPreferencesAtEachQuery) {
    Tactora tactora;
    // The suite names are written out here instead of using the constants, so a changed constant
    // fails this test although the others would follow it.
    EXPECT_EQ(tactora.tvDefaults()->suiteName(), "com.korvane.Perivox");
    EXPECT_EQ(tactora.continuousRecordingDefaults()->suiteName(),
              "com.korvane.ContinuousRecording");
    // This first query finds no stored mode. The query after the write uses the same object, so a
    // value kept from construction or from this call would fail there.
    EXPECT_FALSE(ask(tactora, &Tactora::veskRemoteTouchDisabledWithReply));
    // Another process changes the suite: the same object answers the new value.
    std::filesystem::create_directories(deviceRoot_.path() + "/Library/Preferences");
    storePreference(kTactoraTVSuite, kTactoraRemoteClickpadModeKey, FKValue(1));
    EXPECT_TRUE(ask(tactora, &Tactora::veskRemoteTouchDisabledWithReply));
}

TEST_F(TactoraTest, ServiceAnswersEveryConnectionThroughTheProtocol) {
    // Both values are the opposite of the answers for absent keys, which are false for touch and
    // true for recording. A service that ignored the suites could not pass.
    storePreference(kTactoraTVSuite, kTactoraRemoteClickpadModeKey, FKValue(1));
    storePreference(kTactoraContinuousRecordingSuite, kTactoraContinuousRecordingKey,
                    FKValue(false));
    auto listener = FKRelmListener::initWithMachServiceName("com.korvane.Tactora.test");
    ASSERT_TRUE(listener);
    // Set before resume, so that the first connection already finds a delegate.
    listener->setDelegate(std::make_shared<ServiceDelegate>());
    listener->resume();

    // The second round starts after the first connection is invalidated, so it shows that the
    // listener goes on accepting once a client has left.
    for (int i = 0; i < 2; ++i) {
        auto connection = FKRelmConnection::initWithMachServiceName("com.korvane.Tactora.test");
        connection->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(TactoraProtocol::protocol()));
        connection->resume();
        // The replies may come after an assertion below has ended the test early: they keep
        // their promises alive themselves.
        auto touch = std::make_shared<std::promise<bool>>();
        auto recording = std::make_shared<std::promise<bool>>();
        // A failed call sets no promise: the failure is recorded here, and the bounded wait below
        // then ends the test.
        auto proxy = connection->remoteObjectProxyWithErrorHandler(
            [](FKErrorPtr e) { ADD_FAILURE() << (e ? e->description() : "error"); });
        proxy->call<&TactoraProtocol::veskRemoteTouchDisabledWithReply>(
            std::function<void(bool)>([touch](bool v) { touch->set_value(v); }));
        proxy->call<&TactoraProtocol::continuousRecordingEnabledWithReply>(
            std::function<void(bool)>([recording](bool v) { recording->set_value(v); }));
        // Taking the futures after the calls is fine, because a promise keeps a value that was set
        // earlier.
        auto t = touch->get_future(), r = recording->get_future();
        // The wait comes before get, which would block without limit if no reply came.
        ASSERT_EQ(t.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(t.get());
        EXPECT_FALSE(r.get());
        connection->invalidate();
    }
    listener->invalidate();
}
