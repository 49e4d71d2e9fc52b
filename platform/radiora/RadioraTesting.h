// Testing face of the Wi-Fi framework: the state file a test seeds and reads.
#pragma once

#include <string>

#include "fundra/FKValue.h"

// The state file of the current device root.
std::string RadioraTestingStatePath();
// Writes the state: "devices" (array of interface names), "networks" (array of property
// dictionaries), "current" (a property dictionary, with "SessionBased" true for a join-once
// network), "AddNetworkResult" (the answer of the next adds), "HoldAdds" (any value: adds are
// never answered, until a restart), "AddNetworkStatus" (adds fail at once with that status).
bool RadioraTestingWriteState(const FKDictionary& state);
FKDictionary RadioraTestingReadState();
