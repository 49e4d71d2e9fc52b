// Testing face of the auth provider: make a call fail, and read the journal of calls made
// ("fetchAuthTokens <service UUID>", "validateConfigurationResource <service UUID>"). Production
// code never includes it.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKError.h"

namespace PVAuthTokenProviderTesting {
// "fetchAuthTokens" or "validateConfigurationResource": every later call answers the error.
void failCall(const std::string& call, FKErrorPtr error);
std::vector<std::string> journal();
// Forgets faults and the journal.
void reset();
}  // namespace PVAuthTokenProviderTesting
