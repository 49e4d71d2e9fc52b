// `intenthost serve`: the host as a relm service named after the extension's identifier, started
// by spawnerd. One message per call,
//   {"intent": <the intent's JSON form, as a dictionary or as JSON text>, "step": "confirm"}
// answered {"result": "<the call's JSON line>"}, and one per transaction end,
//   {"step": "complete", "identifier": "<intent identifier>"}
// answered {"result": "{\"step\":\"complete\",\"identifier\":...}"}. A malformed message is
// answered {"error": "<reason>"}. Only a peer whose entitlement kIntentHostDeliverEntitlement is
// the boolean true may deliver; any other is answered {"error": ...} and nothing runs.
#pragma once

#include "IntentHost.h"

namespace intenthost {

inline constexpr const char* kIntentHostDeliverEntitlement =
    "com.korvane.private.intenthost.deliver-intents";

// Serves until the process is stopped.
[[noreturn]] void serve(const std::string& serviceName, IntentHost& host);

}  // namespace intenthost
