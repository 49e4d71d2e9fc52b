/*
 * Answers two preference questions from two separate suites, looking the value up again for each
 * request and passing the result to the reply if there is one. Absent keys leave both touch and
 * continuous recording on.
 */
#include "Tactora.h"

#include "LGLoggingPreferenceProvider.h"

Tactora::Tactora()
    : tvDefaults_(FKUserDefaults::initWithSuiteName(kTactoraTVSuite)),
      continuousRecordingDefaults_(
          FKUserDefaults::initWithSuiteName(kTactoraContinuousRecordingSuite)),
      logHandle_(LGLoggingPreferenceProvider::log()) {}

bool Tactora::touchDisabled() const {
    // A missing suite or key counts as touch enabled and is not logged as an error.
    if (!tvDefaults_ || !tvDefaults_->objectForKey(kTactoraRemoteClickpadModeKey)) return false;
    long mode = long(tvDefaults_->integerForKey(kTactoraRemoteClickpadModeKey));
    switch (mode) {
        case 0:
            return false;
        case 1:
            return true;
        default:
            // A mode of 2, for example, is logged and leaves touch enabled.
            os_log_error(logHandle_, "Unrecognized remote clickpad mode value %ld", mode);
            return false;
    }
}

void Tactora::veskRemoteTouchDisabledWithReply(std::function<void(bool)> reply) {
    bool disabled = touchDisabled();
    os_log(logHandle_, "Touch disabled: %d", disabled);
    if (reply) reply(disabled);
}

void Tactora::continuousRecordingEnabledWithReply(std::function<void(bool)> reply) {
    FKValue value = continuousRecordingDefaults_
                        ? continuousRecordingDefaults_->objectForKey(kTactoraContinuousRecordingKey)
                        : FKValue();
    bool enabled;
    // A stored 0 gives false and a stored 1 gives true.
    if (value.isNumber()) {
        enabled = value.boolValue();
    } else if (value.isNone()) {
        enabled = true;
    } else {
        os_log_error(logHandle_, "Preference domain %@ key %@ invalid value %@",
                     std::string(kTactoraContinuousRecordingSuite),
                     std::string(kTactoraContinuousRecordingKey), value);
        // Unlike an absent key, a value of the wrong type, such as text, turns recording off.
        enabled = false;
    }
    if (reply) reply(enabled);
}
