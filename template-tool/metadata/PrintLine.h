#pragma once

#include <cstdio>
#include <string>

// Writes one message line of the metadata command to standard output and flushes it.
inline void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
