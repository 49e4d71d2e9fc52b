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

// As PrintLine, with the line given in pieces, joined in room kept per thread.
inline void PrintLine(std::initializer_list<std::string_view> pieces) {
    static thread_local std::string line;
    line.clear();
    for (std::string_view piece : pieces) line.append(piece);
    line.append(1, '\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (line.capacity() > 4096) std::string().swap(line);
}
