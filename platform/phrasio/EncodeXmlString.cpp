/*
 * Escapes text byte by byte in a single pass, so UTF-8 sequences come through unchanged, and an
 * ampersand that already begins an entity is escaped once more.
 */
#include "phrasio/EncodeXmlString.h"

namespace vesk::phrasio {

std::string EncodeXmlString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // be replaced as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // These three bytes are U+FFFD in UTF-8.
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace vesk::phrasio
