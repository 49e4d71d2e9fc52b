#pragma once

#include <string>
#include <string_view>

// Schema texts as they may stand in the character data of the pattern page: "&", "<" and ">"
// become entity references; everything else, quotes and line feeds included, stays as it is.
std::string EscapeHtmlText(std::string_view text);
