#pragma once

#include <string>

namespace vesk::phrasio {

// Runs one pattern request, a JSON object with "templateDir", "patternId" and "locale" and
// optionally "parameters" (an object), "responseMode" ("voiceOnly", "voiceForward",
// "displayForward", "displayOnly") and "debug". The pattern's dialog CATs are executed with the
// parameters and, per group, the dialogs its references name are kept; unless the mode is
// "voiceOnly" the pattern's visual CAT is executed too. The result is JSON text in the pretty form
// with "status" ("success" or "error"), "patternId", "patternType", "locale", "dialog" (the chosen
// dialogs with their "group"), "visual" (with "id" and "data", the snippet JSON text) when the
// pattern has a visual CAT, and "warnings"; an error result carries "error". Allocated with
// malloc: release it with CATFree. Null only for a null request.
char* CATPatternExecute(const char* request);

// The same for C++ callers.
std::string PatternExecuteRequestText(const std::string& request);

}  // namespace vesk::phrasio
