/*
 * Appends text to a string in XML-escaped form, working byte by byte and letting the caller's
 * options decide how quotes, whitespace and control characters come out. Bytes from 0x80 up pass
 * through unchanged, so UTF-8 sequences stay whole, and their validity is not checked here.
 */
#include "fundra/FKXMLEscape.h"

void FKAppendXMLEscaped(std::string& out, std::string_view text, const FKXMLEscaping& how) {
    out.reserve(out.size() + text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += how.quotes ? "&quot;" : "\"";
                continue;
            case '\'':
                out += how.quotes ? "&apos;" : "'";
                continue;
            case '\t':
            case '\n':
            case '\r':
                if (how.whitespace) {
                    out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
                    continue;
                }
                // Without the whitespace option a tab or newline goes out bare, but a carriage
                // return is treated as a control character, because XML parsers turn a bare one
                // into a newline.
                if (c != '\r') {
                    out += ch;
                    continue;
                }
                break;
            default:
                if (c >= 0x20) {
                    out += ch;
                    continue;
                }
                break;
        }
        // A control character.
        switch (how.controls) {
            case FKXMLEscaping::Controls::Keep:
                out += ch;
                break;
            case FKXMLEscaping::Controls::Reference:
                out += "&#" + std::to_string(c) + ";";
                break;
            case FKXMLEscaping::Controls::Replace:
                // The UTF-8 bytes of U+FFFD, the replacement character.
                out += "\xEF\xBF\xBD";
                break;
        }
    }
}
