// Base-62 text of the first 16 bytes of a string's SHA-1 digest.
#pragma once

#include <string>

std::string lg_SHA1Base62String(const std::string& text);
