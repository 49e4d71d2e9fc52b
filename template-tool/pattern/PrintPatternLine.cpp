/*
 * Writes by length, so embedded null characters do not end the text.
 */
#include "pattern/PrintPatternLine.h"

#include <cstdio>

void PrintPatternLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
