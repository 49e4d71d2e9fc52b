// The XML property-list form: <plist version="1.0"> holding one of <dict> (<key> and value
// pairs), <array>, <string>, <integer>, <real>, <true/>, <false/>, <date> (ISO 8601, UTC),
// <data> (base64) and <uuid> (upper-case text). Reading goes through pugixml. Document type
// declarations are skipped but an internal subset (entity definitions) is refused; only the
// predefined and numeric character references are understood.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "PropertyListCodec.h"
#include "fundra/FKXMLEscape.h"

namespace fundra_internal {

namespace {

// A character's position is its 6-bit value: the writer indexes this table and the reader searches
// it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Text in <string> and <key>: line breaks and tabs as they are, every other control character
// as a reference (a bare one is not XML).
void appendEscaped(std::string& out, const std::string& s) {
    FKAppendXMLEscaped(out, s, {.controls = FKXMLEscaping::Controls::Reference});
}

// Formats the whole seconds and the fraction separately. Using floor keeps the fraction from going
// negative for dates before the reference date: -1.25 splits into -2 and 0.75.
std::string dateText(const FKDate& date) {
    double t = date.timeIntervalSinceReferenceDate();
    double whole = std::floor(t);
    double frac = t - whole;
    std::string s = FKDate(whole).ISO8601String();
    if (frac > 0 && std::isfinite(frac)) {
        char buf[64];
        // "0.", forty digits and the terminator take 43 of the 64 bytes. Skipping the leading "0"
        // and trimming zeros turns 0.75 into ".75"; the trim keeps at least one digit after the
        // point.
        std::snprintf(buf, sizeof buf, "%.40f", frac);
        std::string f(buf + 1);  // ".xxxx"
        while (f.size() > 2 && f.back() == '0') f.pop_back();
        // The fraction goes in before the last character, so this relies on the ISO text ending in
        // a one-character zone mark: "05Z" becomes "05.75Z".
        s.insert(s.size() - 1, f);
    }
    return s;
}

// Builds the text recursively, one indented line per scalar value. The first failure sets err and
// unwinds through every level, leaving out half written, so its text is usable only when value()
// returned true.
struct XMLWriter {
    std::string out;
    FKErrorPtr err;

    void indent(int depth) { out.append(static_cast<size_t>(depth), '\t'); }

    bool value(const FKValue& v, int depth) {
        // Bounds the recursion. The root is written at depth 0, while the reader counts it as
        // depth 1 inside <plist>, so a value written at depth 512 needs a maxDepth of at least 513
        // to be read back.
        if (depth > 512) {
            err = writeInvalid("nesting too deep");
            return false;
        }
        // Holds one number element. The longest is a 20-character integer, which with its tags,
        // newline and terminator needs 41 bytes.
        char buf[64];
        indent(depth);
        switch (v.kind()) {
            case FKValueKind::Boolean:
                out += *v.asBool() ? "<true/>\n" : "<false/>\n";
                return true;
            case FKValueKind::Integer:
                std::snprintf(buf, sizeof buf, "<integer>%lld</integer>\n",
                              static_cast<long long>(*v.asInt64()));
                out += buf;
                return true;
            case FKValueKind::UnsignedInteger:
                std::snprintf(buf, sizeof buf, "<integer>%llu</integer>\n",
                              static_cast<unsigned long long>(*v.asUInt64()));
                out += buf;
                return true;
            case FKValueKind::Double: {
                double d = *v.asDouble();
                // NaN and the infinities get fixed words that XMLReader::scalar recognises,
                // instead of whatever spelling printf would choose.
                if (std::isnan(d))
                    out += "<real>nan</real>\n";
                else if (std::isinf(d))
                    out += d > 0 ? "<real>+infinity</real>\n" : "<real>-infinity</real>\n";
                else {
                    // Seventeen significant digits are enough for any finite double to read back
                    // as the same value; 0.1 is written as 0.10000000000000001.
                    std::snprintf(buf, sizeof buf, "<real>%.17g</real>\n", d);
                    out += buf;
                }
                return true;
            }
            case FKValueKind::String:
                // The reader refuses text that is not valid UTF-8, so writing it would produce a
                // document that cannot be read back.
                if (!isValidUTF8(v.asString()->data(), v.asString()->size())) {
                    err = writeInvalid("string is not valid UTF-8");
                    return false;
                }
                out += "<string>";
                appendEscaped(out, *v.asString());
                out += "</string>\n";
                return true;
            case FKValueKind::Data: {
                out += "<data>";
                const FKData& d = *v.asData();
                size_t i = 0;
                // Three bytes form a 24-bit number that is cut into four 6-bit table indexes.
                // Bytes 1, 2, 3 give 0x010203, indexes 0, 16, 8, 3 and the text "AQID".
                for (; i + 2 < d.size(); i += 3) {
                    uint32_t n = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
                    out += kBase64[n >> 18];
                    out += kBase64[(n >> 12) & 63];
                    out += kBase64[(n >> 6) & 63];
                    out += kBase64[n & 63];
                }
                // One or two bytes may be left over, and the missing low bits count as zero. A
                // lone byte 1 becomes "AQ==", and bytes 1, 2 become "AQI=". When the size is a
                // multiple of three, i equals the size and neither branch runs.
                if (i + 1 == d.size()) {
                    uint32_t n = d[i] << 16;
                    out += kBase64[n >> 18];
                    out += kBase64[(n >> 12) & 63];
                    out += "==";
                } else if (i + 2 == d.size()) {
                    uint32_t n = d[i] << 16 | d[i + 1] << 8;
                    out += kBase64[n >> 18];
                    out += kBase64[(n >> 12) & 63];
                    out += kBase64[(n >> 6) & 63];
                    out += '=';
                }
                out += "</data>\n";
                return true;
            }
            case FKValueKind::Date:
                // The reader applies the same range, so every date written passes its check too.
                // NaN fails both comparisons and is refused as well.
                if (!isStorableDate(v.asDate()->timeIntervalSinceReferenceDate())) {
                    err = writeInvalid("date out of range");
                    return false;
                }
                out += "<date>" + dateText(*v.asDate()) + "</date>\n";
                return true;
            case FKValueKind::UUID:
                out += "<uuid>" + v.asUUID()->UUIDString() + "</uuid>\n";
                return true;
            case FKValueKind::Array:
                // An empty container is a single self-closing tag, which the reader turns back
                // into an empty container.
                if (v.asArray()->empty()) {
                    out += "<array/>\n";
                    return true;
                }
                out += "<array>\n";
                for (const auto& e : *v.asArray())
                    if (!value(e, depth + 1)) return false;
                indent(depth);
                out += "</array>\n";
                return true;
            case FKValueKind::Dictionary:
                if (v.asDictionary()->empty()) {
                    out += "<dict/>\n";
                    return true;
                }
                out += "<dict>\n";
                for (const auto& [k, e] : *v.asDictionary()) {
                    // Keys are held to the same rule as string values, since the reader checks
                    // both through text().
                    if (!isValidUTF8(k.data(), k.size())) {
                        err = writeInvalid("key is not valid UTF-8");
                        return false;
                    }
                    // Only the key's line is indented here, because value() indents its own.
                    indent(depth + 1);
                    out += "<key>";
                    appendEscaped(out, k);
                    out += "</key>\n";
                    if (!value(e, depth + 1)) return false;
                }
                indent(depth);
                out += "</dict>\n";
                return true;
            default:
                // A kind without a case above has no XML element, so the whole encoding fails
                // instead of silently dropping the value.
                err = writeInvalid(std::string(FKValueKindName(v.kind())) +
                                   " is not a property-list value");
                return false;
        }
    }
};

// Reads the document with pugixml, which gives the element structure; character data is taken
// raw (references unresolved) and resolved here, so that only the predefined and numeric
// references are understood and anything else is refused.
struct XMLReader {
    // Held by reference, so the limits must outlive the reader.
    const FKPropertyListLimits& limits;
    // Counts the values of the whole document, containers included. Dictionary keys are not
    // counted, as they are read through text() and not value().
    size_t elements = 0;
    FKErrorPtr err;

    bool fail(const std::string& what) {
        // The first failure wins, so the most specific message survives while the callers unwind.
        if (!err) err = readCorrupt(what);
        return false;
    }
    // For functions that answer a value: an empty FKValue is the sign of failure throughout this
    // reader.
    FKValue failed(const std::string& what) {
        fail(what);
        return {};
    }

    // Encodes one code point in one to four bytes. U+20AC takes the three-byte branch and gives E2
    // 82 AC. The caller must already have excluded surrogates and values above 0x10FFFF, as
    // resolve() does.
    static void appendUTF8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 63));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 63));
            out += static_cast<char>(0x80 | (cp & 63));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 63));
            out += static_cast<char>(0x80 | ((cp >> 6) & 63));
            out += static_cast<char>(0x80 | (cp & 63));
        }
    }

    // Appends raw character data with its references resolved.
    bool resolve(std::string_view raw, std::string* out) {
        // Copies each run up to the next '&' in one go, then translates the reference that begins
        // there and continues after its ';'.
        for (size_t pos = 0; pos < raw.size();) {
            size_t amp = raw.find('&', pos);
            if (amp == std::string_view::npos) amp = raw.size();
            out->append(raw.substr(pos, amp - pos));
            if (amp == raw.size()) break;
            size_t semi = raw.find(';', amp);
            // At most 11 characters may stand between '&' and ';'. The longest plain reference,
            // "&#x10FFFF;", has 8, so only ones padded with many zeros are lost, and a stray '&'
            // cannot pair with a distant semicolon.
            if (semi == std::string_view::npos || semi - amp > 12) {
                return fail("bad character reference");
            }
            std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
            if (ref == "lt") {
                *out += '<';
            } else if (ref == "gt") {
                *out += '>';
            } else if (ref == "amp") {
                *out += '&';
            } else if (ref == "quot") {
                *out += '"';
            } else if (ref == "apos") {
                *out += '\'';
            } else if (ref.size() > 1 && ref[0] == '#') {
                // Both "&#x20AC;" and "&#8364;" lead to the same code point, 0x20AC.
                bool hex = ref[1] == 'x' || ref[1] == 'X';
                std::string digits(ref.substr(hex ? 2 : 1));
                if (digits.empty()) return fail("bad character reference");
                char* end = nullptr;
                unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                // A non-zero *end means that a character which is no digit stopped the conversion.
                // Surrogates are refused because they have no valid UTF-8 form.
                if (*end || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    return fail("bad character reference");
                }
                appendUTF8(*out, static_cast<uint32_t>(cp));
            } else {
                return fail("unknown entity");
            }
            pos = semi + 1;
        }
        return true;
    }

    // The character data of an element: text and CDATA children; comments are skipped and
    // elements are refused.
    bool text(const pugi::xml_node& node, std::string* out) {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            switch (child.type()) {
                case pugi::node_pcdata:
                    // Text may come in several pieces: "a<!-- x -->b" has two text nodes, which
                    // join to "ab".
                    if (!resolve(child.value(), out)) return false;
                    break;
                case pugi::node_cdata:
                    // An ampersand has no special meaning inside CDATA, so this text is taken as
                    // it stands and not passed to resolve().
                    out->append(child.value());
                    break;
                case pugi::node_comment:
                case pugi::node_pi:
                    break;
                default:
                    return fail(std::string("unexpected element in <") + node.name() + ">");
            }
        }
        if (!isValidUTF8(out->data(), out->size())) return fail("text is not valid UTF-8");
        return true;
    }

    // The element children of a container; character data other than whitespace is refused.
    bool elementsOf(const pugi::xml_node& node, std::vector<pugi::xml_node>* out) {
        // Collects the elements in document order, which the pairing of keys and values in <dict>
        // depends on. Whitespace nodes do turn up here, because document() asks the parser to keep
        // them, and the indentation between elements must be ignored.
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            switch (child.type()) {
                case pugi::node_element:
                    out->push_back(child);
                    break;
                case pugi::node_pcdata: {
                    std::string_view v = child.value();
                    // The text is still raw here, so even a reference to a space, such as "&#32;",
                    // counts as text and is refused.
                    if (v.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                        return fail(std::string("text in <") + node.name() + ">");
                    }
                    break;
                }
                case pugi::node_comment:
                case pugi::node_pi:
                    break;
                default:
                    // CDATA ends up here, so it is refused between elements even if it holds only
                    // whitespace.
                    return fail(std::string("unexpected content in <") + node.name() + ">");
            }
        }
        return true;
    }

    static std::string trimmed(const std::string& t) {
        size_t b = t.find_first_not_of(" \t\r\n");
        // Text of nothing but whitespace gives an empty string, which is an error for a number but
        // simply empty content for <data>.
        if (b == std::string::npos) return {};
        size_t e = t.find_last_not_of(" \t\r\n");
        return t.substr(b, e - b + 1);
    }

    FKValue scalar(const pugi::xml_node& node) {
        const std::string name = node.name();
        std::string t;
        if (!text(node, &t)) return {};
        // Strings return before the trimming, so their leading and trailing whitespace is kept.
        // The other scalars may be surrounded by spaces or line breaks.
        if (name == "string") return FKValue(std::move(t));
        t = trimmed(t);
        if (name == "integer") {
            if (t.empty()) return failed("empty integer");
            bool neg = t[0] == '-';
            // From here i marks the first digit, past the sign and any "0x". For "-0x10" it ends
            // at 3, the magnitude is 16 and the result is -16.
            size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
            int base = 10;
            if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X'))
                base = 16, i += 2;
            // Catches a sign or a "0x" with no digits after it.
            if (i >= t.size()) return failed("bad integer");
            // Every digit is checked beforehand because strtoull would accept a second sign or
            // leading spaces, as in "--5", and would quietly stop at the first bad character.
            for (size_t j = i; j < t.size(); ++j)
                if (!std::isxdigit(static_cast<unsigned char>(t[j])) ||
                    (base == 10 && !std::isdigit(static_cast<unsigned char>(t[j]))))
                    return failed("bad integer");
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would make a good number fail.
            errno = 0;
            unsigned long long mag = std::strtoull(t.c_str() + i, nullptr, base);
            if (errno == ERANGE) return failed("integer out of range");
            if (neg) {
                // The magnitude may be 2^63, one more than the positive limit, since that is the
                // lowest int64_t. The unsigned subtraction from 0 avoids the overflow that
                // negating a signed value would have there.
                if (mag > 9223372036854775808ull) return failed("integer out of range");
                return FKValue(static_cast<int64_t>(0 - mag));
            }
            // Only numbers too large for int64_t become unsigned. The writer uses <integer> for
            // both kinds, so an unsigned 5 reads back as a signed 5.
            if (mag > 9223372036854775807ull) return FKValue(static_cast<uint64_t>(mag));
            return FKValue(static_cast<int64_t>(mag));
        }
        if (name == "real") {
            std::string l;
            for (char c : t) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l == "nan") return FKValue(std::nan(""));
            if (l == "+infinity" || l == "infinity" || l == "inf" || l == "+inf")
                return FKValue(HUGE_VAL);
            if (l == "-infinity" || l == "-inf") return FKValue(-HUGE_VAL);
            // This needs its own check: for empty text strtod stops at once on the terminator, so
            // the *end test below would accept it as 0.
            if (t.empty()) return failed("empty real");
            char* end = nullptr;
            double d = std::strtod(t.c_str(), &end);
            if (*end) return failed("bad real");
            return FKValue(d);
        }
        if (name == "date") {
            FKDate d;
            if (!FKDate::parseISO8601(t, &d) || !isStorableDate(d.timeIntervalSinceReferenceDate()))
                return failed("bad date");
            return FKValue(d);
        }
        if (name == "uuid") {
            auto u = FKUUID::initWithUUIDString(t);
            if (!u) return failed("bad UUID");
            return FKValue(*u);
        }
        if (name == "data") {
            FKData d;
            // acc gathers 6 bits per character, and whenever at least 8 are waiting the oldest 8
            // leave as a byte. For "AQID" the bits left over after each character are 6, 4, 2 and
            // 0, and the bytes are 1, 2, 3. Bits already used stay in acc but are cut off by the
            // cast.
            uint32_t acc = 0;
            int bits = 0;
            bool padding = false;
            for (char c : t) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
                if (c == '=') {
                    // After the first '=' only more padding or whitespace may follow. The spare
                    // bits of the last character are dropped, four of them for "AQ==".
                    padding = true;
                    continue;
                }
                const char* at = std::strchr(kBase64, c);
                // strchr also finds the table's terminator, so a zero character has to be excluded
                // by name.
                if (!at || c == '\0' || padding) return failed("bad base64 data");
                acc = acc << 6 | static_cast<uint32_t>(at - kBase64);
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    d.push_back(static_cast<uint8_t>(acc >> bits));
                }
            }
            return FKValue(std::move(d));
        }
        // A <key> standing where a value belongs ends here too, since only the <dict> branch of
        // value() understands it.
        return failed("unknown element <" + name + ">");
    }

    FKValue value(const pugi::xml_node& node, size_t depth) {
        if (depth > limits.maxDepth) return failed("nesting too deep");
        // The count is never lowered, so it limits the total over all branches, while the depth
        // test limits the recursion.
        if (++elements > limits.maxElements) return failed("too many values");
        const std::string name = node.name();
        if (name == "true" || name == "false") {
            std::vector<pugi::xml_node> children;
            // Going through elementsOf() refuses text inside the tag, while whitespace and
            // comments are let through.
            if (!elementsOf(node, &children)) return {};
            if (!children.empty()) return failed("<" + name + "> holds elements");
            return FKValue(name == "true");
        }
        if (name == "array") {
            std::vector<pugi::xml_node> children;
            if (!elementsOf(node, &children)) return {};
            FKArray a;
            a.reserve(children.size());
            for (const auto& child : children) {
                FKValue v = value(child, depth + 1);
                // No element reads as a null value, so an empty result can only mean that the
                // child failed.
                if (!v) return {};
                a.push_back(std::move(v));
            }
            return FKValue(std::move(a));
        }
        if (name == "dict") {
            std::vector<pugi::xml_node> children;
            if (!elementsOf(node, &children)) return {};
            FKDictionary d;
            // Children come in pairs, with keys at even positions and each value right after its
            // key.
            for (size_t i = 0; i < children.size(); i += 2) {
                if (std::string_view(children[i].name()) != "key") {
                    return failed("expected <key> in <dict>");
                }
                std::string key;
                if (!text(children[i], &key)) return {};
                if (i + 1 >= children.size()) return failed("key without a value");
                FKValue v = value(children[i + 1], depth + 1);
                if (!v) return {};
                // emplace leaves an existing entry alone and reports false, so a repeated key
                // fails the document instead of one of the two values being dropped unnoticed.
                if (!d.emplace(std::move(key), std::move(v)).second)
                    return failed("duplicate dictionary key");
            }
            return FKValue(std::move(d));
        }
        return scalar(node);
    }

    // The deepest element nesting of the text, stopping once it passes the limit, so that a
    // document too deep is refused before a tree is built for it.
    bool nestingWithinLimit(std::string_view s) const {
        size_t depth = 0;
        for (size_t pos = s.find('<'); pos != std::string_view::npos; pos = s.find('<', pos)) {
            std::string_view rest = s.substr(pos);
            size_t end;
            // Comments and CDATA are jumped over whole, because anything that looks like a tag
            // inside them opens no element.
            if (rest.substr(0, 4) == "<!--") {
                end = s.find("-->", pos + 4);
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                end = s.find("]]>", pos + 9);
            } else {
                end = s.find('>', pos + 1);
                // A construct without an end is malformed. The scan stops and leaves it to the
                // parser, which reports the error with its position.
                if (end == std::string_view::npos) return true;
                if (rest.size() > 1 && rest[1] == '/') {
                    // The test keeps a stray closing tag from wrapping the unsigned depth round to
                    // a huge number.
                    if (depth > 0) --depth;
                } else if (rest.size() > 1 && rest[1] != '!' && rest[1] != '?' &&
                           s[end - 1] != '/' && ++depth > limits.maxDepth + 1) {
                    return false;
                }
            }
            if (end == std::string_view::npos) return true;
            pos = end + 1;
        }
        return true;
    }

    // Works in a fixed order: the nesting scan on the raw bytes, then the parse, then the search
    // for the single root element, and only then the conversion to values.
    FKValue document(const uint8_t* bytes, size_t length) {
        if (!nestingWithinLimit(std::string_view(reinterpret_cast<const char*>(bytes), length))) {
            return failed("nesting too deep");
        }
        pugi::xml_document doc;
        // References must reach resolve() untouched, so the parser's own escape handling is off.
        // End-of-line conversion and trimming are off so that strings keep their exact text, and
        // document types become nodes so that the loop below can inspect them.
        const unsigned options =
            (pugi::parse_default | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
             pugi::parse_declaration) &
            ~(pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
              pugi::parse_wnorm_attribute | pugi::parse_trim_pcdata);
        pugi::xml_parse_result result =
            doc.load_buffer(bytes, length, options | pugi::parse_ws_pcdata, pugi::encoding_utf8);
        if (!result) {
            return failed(std::string(result.description()) + " (at byte " +
                          std::to_string(result.offset) + ")");
        }
        pugi::xml_node root;
        for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
            switch (child.type()) {
                case pugi::node_element:
                    if (root) return failed("data after the end of the property list");
                    root = child;
                    break;
                case pugi::node_doctype:
                    // A '[' in a document type opens an internal subset, where entities could be
                    // defined. A declaration that only names an external identifier passes and is
                    // ignored.
                    if (std::string_view(child.value()).find('[') != std::string_view::npos) {
                        return failed("document type definitions are not allowed");
                    }
                    break;
                case pugi::node_pcdata: {
                    std::string_view v = child.value();
                    if (v.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                        return failed("text outside the property list");
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (!root) return failed("no property list");
        // The <plist> wrapper is optional: a bare root is itself the value, at depth 0. Inside
        // <plist> the value starts at depth 1, so the wrapper uses up one level of maxDepth.
        if (std::string_view(root.name()) != "plist") return value(root, 0);
        std::vector<pugi::xml_node> children;
        if (!elementsOf(root, &children)) return {};
        if (children.size() != 1) {
            return failed(children.empty() ? "empty property list"
                                           : "data after the end of the property list");
        }
        return value(children.front(), 1);
    }
};

}  // namespace

bool encodeXML(const FKValue& value, FKData* out, FKErrorPtr* error) {
    XMLWriter w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // The text is built in w and copied only at the end, so on failure the caller's data is left
    // as it was.
    if (!w.value(value, 0)) return FKSetError(error, w.err);
    w.out += "</plist>\n";
    out->assign(w.out.begin(), w.out.end());
    return true;
}

FKValue decodeXML(const uint8_t* bytes, size_t length, const FKPropertyListLimits& limits,
                  FKErrorPtr* error) {
    // Checked before the nesting scan and the parse, so oversized input costs no work.
    if (length > limits.maxBytes) {
        FKSetError(error, readCorrupt("data too large"));
        return {};
    }
    XMLReader r{limits, 0, nullptr};
    FKValue v = r.document(bytes, length);
    // The general message is a fallback for an empty result that came without a recorded error.
    if (!v) FKSetError(error, r.err ? r.err : readCorrupt("malformed XML property list"));
    return v;
}

}  // namespace fundra_internal
