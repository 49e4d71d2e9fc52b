#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// Writes one message line of the metadata command to standard output and flushes it.
inline void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// As PrintLine, with the line given in pieces (no text is made of them).
inline void PrintLine(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
