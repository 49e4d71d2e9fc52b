// A text with its ASCII letters in lower case and every other byte as it is (domain names and
// other protocol text, which compare without regard to the case of ASCII letters alone).
#pragma once

#include <string>
#include <string_view>

inline std::string FKASCIILowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
