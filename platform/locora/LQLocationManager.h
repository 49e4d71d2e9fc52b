// The location framework's authorisation of apps: the user's answers, kept in the property list
// "/var/db/locora/authorizations.plist" below the device root (bundle identifier -> boolean,
// true when the app may use the location). Read on every call.
#pragma once

#include <string>

#include "fundra/FKError.h"

inline constexpr const char* kLQAuthorizationsPath = "/var/db/locora/authorizations.plist";
inline constexpr const char* kLQErrorDomain = "LQErrorDomain";

class LQLocationManager {
  public:
    // Whether the app is authorised (an app without an answer is not). A malformed file, or an
    // answer that is not a boolean, answers false with an error.
    static bool checkAndExerciseAuthorizationForBundleID(const std::string& bundleID,
                                                         FKErrorPtr* error);
};
