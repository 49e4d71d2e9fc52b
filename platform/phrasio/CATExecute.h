#pragma once

#include <string>

namespace vesk::phrasio {

// Runs one execute request (JSON text, see docs/templates.md) and returns the result JSON text in
// the pretty form, allocated with malloc: release it with CATFree (or free). Never returns null
// for a non-null request; a request that is not valid JSON, misses what it needs or names what
// does not exist gives a result with "status": "error" and an "error" text.
char* CATExecute(const char* request);
void CATFree(char* result);

// The same for C++ callers.
std::string ExecuteRequestText(const std::string& request);

}  // namespace vesk::phrasio
