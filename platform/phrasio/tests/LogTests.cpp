/*
 * Captures a standard stream around the calls and compares it whole: with both switches off, debug
 * lines are dropped and the others go to standard error; with both on, all go to standard output.
 */
#include <gtest/gtest.h>

#include <string>

#include "phrasio/Log.h"

using namespace vesk::phrasio;

namespace {

// Puts the log's switches back as the test found them.
class LogTest : public ::testing::Test {
  protected:
    void TearDown() override {
        Log::SetLogDebugMessages(mDebug);
        Log::SetOutputToStdout(mToStdout);
    }

    // Read when the fixture is constructed, before the test body changes the switches.
    const bool mDebug = Log::LogDebugMessages();
    const bool mToStdout = Log::OutputToStdout();
};

TEST_F(LogTest, LinesNameTheirLevelAndEndAtTheFirstNul) {
    Log::SetLogDebugMessages(false);
    Log::SetOutputToStdout(false);
    ::testing::internal::CaptureStderr();
    Log::Info("Parsing Voc file: size");
    Log::Debug("not shown");
    Log::Warn("");
    // The length 8 (3 + 1 + 4) keeps the NUL inside the string.
    Log::Error(std::string("cut\0here", 8));
    Log::Error(std::string(10000, 'x'));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[info] Parsing Voc file: size\n[warn] \n[error] cut\n[error] " +
                  std::string(10000, 'x') + "\n");

    Log::SetLogDebugMessages(true);
    Log::SetOutputToStdout(true);
    ::testing::internal::CaptureStdout();
    Log::Debug("shown");
    Log::Info("to standard output");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[debug] shown\n[info] to standard output\n");
}

}  // namespace
