#pragma once

#include <string>

// Writes the text and a line feed to standard output and flushes.
void PrintPatternLine(const std::string& text);
