#pragma once

#include <cstdint>
#include <string>

namespace vesk::phrasio {

// Reads an unsigned 32-bit decimal number made of digits only ("42"; no sign, no spaces unless
// `trimSpaces`). `ok` tells whether the text was such a number in range; the result is 0 when
// it was not.
uint32_t StringToUInt(const std::string& text, bool& ok, bool trimSpaces = false);

}  // namespace vesk::phrasio
