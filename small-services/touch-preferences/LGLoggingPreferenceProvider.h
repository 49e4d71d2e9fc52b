// The log of the touch-session preference provider, shared by every object of the service.
#pragma once

#include "system/Log.h"

class LGLoggingPreferenceProvider {
  public:
    // Subsystem "com.korvane.Fingrel.SessionFilter", category "PreferenceProvider"; made once.
    static const os_log_t& log();
};
