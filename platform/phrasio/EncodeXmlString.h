#pragma once

#include <string>
#include <string_view>

namespace vesk::phrasio {

// The text as it may stand in XML character data or a quoted attribute value: "&", "<", ">",
// '"' and "'" become entity references, tab, newline and carriage return character references
// (so that attribute values keep them), and the other control characters, which XML 1.0 cannot
// carry, become U+FFFD.
std::string EncodeXmlString(std::string_view text);

}  // namespace vesk::phrasio
