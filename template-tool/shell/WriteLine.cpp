/*
 * Writes whole lines to standard output or standard error. Text and newline are joined first, so
 * they go out in a single write before the flush.
 */
#include "shell/WriteLine.h"

#include <cstdio>
#include <string>

namespace {

void WriteLineTo(FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void WriteLine(std::string_view text) {
    WriteLineTo(stdout, text);
}

void WriteErrorLine(std::string_view text) {
    WriteLineTo(stderr, text);
}
