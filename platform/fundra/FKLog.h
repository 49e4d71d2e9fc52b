// The system console log of the base framework: one line per call on standard error, as
// "<program>[<pid>] <message>". Tests capture the lines through FKLogTesting.h.
#pragma once

#include <string>

void FKLog(const std::string& message);
