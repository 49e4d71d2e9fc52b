// The diagnostics host's request file: a JSON array of problem reports, each
// {"parameters": {"componentID": 1173134, ...}}, read into parameter maps. JSON numbers stay
// numbers (whole ones integers), texts texts; arrays and objects nest up to a bounded depth.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

namespace diagnosticshost {

inline constexpr size_t kMaxRequestFile = 4 << 20;
inline constexpr size_t kMaxRequests = 1024;
inline constexpr size_t kMaxDepth = 16;

// The parameter maps of the requests, or nothing with the reason.
std::optional<std::vector<FKDictionary>> parseRequests(const std::string& text, std::string* error);

}  // namespace diagnosticshost
