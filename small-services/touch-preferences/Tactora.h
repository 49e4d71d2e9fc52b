// The exported object of one connection: answers the touch-session preferences from the
// preference suites "com.korvane.Perivox" and "com.korvane.ContinuousRecording".
#pragma once

#include <memory>

#include "TactoraProtocol.h"
#include "fundra/FKUserDefaults.h"
#include "system/Log.h"

inline constexpr const char* kTactoraTVSuite = "com.korvane.Perivox";
inline constexpr const char* kTactoraContinuousRecordingSuite = "com.korvane.ContinuousRecording";
inline constexpr const char* kTactoraRemoteClickpadModeKey = "RemoteClickpadMode";
inline constexpr const char* kTactoraContinuousRecordingKey = "ContinuousRecording";

class Tactora : public TactoraProtocol {
  public:
    Tactora();

    void veskRemoteTouchDisabledWithReply(std::function<void(bool)> reply) override;
    void continuousRecordingEnabledWithReply(std::function<void(bool)> reply) override;

    // Whether "RemoteClickpadMode" says touch input is off (1); absent, 0 or an unknown mode
    // say it is on.
    bool touchDisabled() const;

    const std::shared_ptr<FKUserDefaults>& tvDefaults() const { return tvDefaults_; }
    const std::shared_ptr<FKUserDefaults>& continuousRecordingDefaults() const {
        return continuousRecordingDefaults_;
    }
    const os_log_t& logHandle() const { return logHandle_; }

  private:
    std::shared_ptr<FKUserDefaults> tvDefaults_;
    std::shared_ptr<FKUserDefaults> continuousRecordingDefaults_;
    os_log_t logHandle_;
};
