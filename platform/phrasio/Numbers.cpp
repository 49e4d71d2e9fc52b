/*
 * Builds the number digit by digit in 64 bits, setting `ok` only after every check passes.
 */
#include "phrasio/Numbers.h"

#include "phrasio/Strings.h"

namespace vesk::phrasio {

uint32_t StringToUInt(const std::string& text, bool& ok, bool trimSpaces) {
    std::string digits = trimSpaces ? StringTrim(text, " \t\r\n") : text;
    ok = false;
    // Ten digits, leading zeros included, can spell 4294967295 and cannot overflow `value`.
    if (digits.empty() || digits.size() > 10) return 0;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return 0;
    ok = true;
    return static_cast<uint32_t>(value);
}

}  // namespace vesk::phrasio
