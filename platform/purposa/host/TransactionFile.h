// The file of transactions that `intenthost run` delivers: a JSON array of
//
//   {"intent": {<an intent in the intents framework's JSON form>},
//    "steps": ["confirm"],      (optional: a part of the class's steps, in their order;
//                                default: all of them)
//    "complete": true}          (optional: end the transaction afterwards; default true)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "IntentHost.h"

namespace intenthost {

struct Transaction {
    PUIntentPtr intent;
    std::vector<std::string> steps;
    bool complete = true;
};

// Files larger than this are refused.
inline constexpr size_t kMaxTransactionFile = 16 << 20;

// The transactions of a file's text, every intent of a class the settings declare; nothing with
// the reason for malformed or wrongly typed input.
std::optional<std::vector<Transaction>> parseTransactions(const std::string& text,
                                                          const HostSettings& settings,
                                                          std::string* error);

}  // namespace intenthost
