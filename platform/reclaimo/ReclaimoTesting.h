// Testing face of the cache-deletion client side: the purgeable-type map and a caller of a
// client's callback service.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "fundra/FKValue.h"

// Replaces the purgeable-type map of this process; ReclaimoTestingReset restores the built-in
// one.
void ReclaimoTestingSetPurgeableTypes(std::map<int, std::string> types);
void ReclaimoTestingReset();

struct ReclaimoTestingReply {
    bool answered = false;  // a reply came
    std::optional<FKDictionary> answer;
    std::string error;  // the refusal text, if any
};
// Sends one callback request to the client's service and waits for the reply.
ReclaimoTestingReply ReclaimoTestingCall(const std::string& clientName, const std::string& callback,
                                         int urgency, const FKDictionary& request);
