#pragma once

#include <string_view>

// One line of the tool's output: the text and a newline, written and flushed at once.
void WriteLine(std::string_view text);
// The same on standard error, where the params, contents and metrics commands report.
void WriteErrorLine(std::string_view text);
