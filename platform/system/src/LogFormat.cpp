// printf-style formatting of log lines from typed arguments.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "system/Log.h"

namespace oslog_detail {

namespace {

// Turns a printf-style format string and a span of typed arguments into one log line. format()
// walks the string, fills a Spec for each conversion and takes the arguments in order. A value
// that has to stay hidden becomes a marker; others go through render() and then appendEscaped()
// into the output. render() looks at the argument's kind before the conversion letter, so a letter
// that does not fit its argument still gives readable text. Nothing is kept from one call to the
// next.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool leftAlign = false;
    char conversion = 0;
    enum Privacy { Default, Public, Private } privacy = Default;
    bool boolean = false;  // "%{bool}d": a number printed as "true" or "false"
};

std::string pad(std::string s, const Spec& spec) {
    // Precision cuts before width fills, both counted in bytes: "abcdef" with width 5 and
    // precision 3 becomes "abc" and then two spaces and "abc".
    if (spec.precision >= 0 && static_cast<int>(s.size()) > spec.precision)
        s.resize(static_cast<size_t>(spec.precision));
    if (spec.width > static_cast<int>(s.size())) {
        std::string fill(static_cast<size_t>(spec.width) - s.size(), ' ');
        s = spec.leftAlign ? s + fill : fill + s;
    }
    return s;
}

// Rebuilds a specification for snprintf, leaving out a width or precision of -1. Flags "-", width
// 8, precision 2 and conversion 'f' give "%-8.2f". The length must match the C type the caller
// passes along: "ll" for long long, empty for double and int.
std::string printfSpec(const Spec& spec, const char* length, char conversion) {
    std::string f = "%" + spec.flags;
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    f += length;
    f += conversion;
    return f;
}

template <class T>
std::string cformat(const std::string& f, T value) {
    char buffer[128];
    // snprintf returns the length the whole text needs, even when it was cut. A result of 128
    // therefore does not fit, as the terminator needs a byte too, and the text is formatted again
    // into a string of the right size.
    int n = std::snprintf(buffer, sizeof buffer, f.c_str(), value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return big;
}

bool isIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}
bool isFloatConversion(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' ||
           c == 'A';
}

// Used for "%@" and "%s", where the letter says nothing about the number's type, so the argument's
// kind picks the notation.
std::string numberText(const Argument& a) {
    switch (a.kind) {
        case Argument::Signed:
            return std::to_string(a.i);
        case Argument::Unsigned:
            return std::to_string(a.u);
        case Argument::Double:
            return cformat("%g", a.d);
        default:
            return {};
    }
}

std::string render(const Argument& a, const Spec& spec) {
    const char c = spec.conversion;
    if (a.kind == Argument::Null) return pad("(null)", spec);
    // A text prints as text under whatever conversion it meets, so "%d" cannot read it as a
    // number.
    if (a.kind == Argument::Text || a.kind == Argument::Literal || a.kind == Argument::Object) {
        return pad(a.text, spec);
    }
    if (a.kind == Argument::Pointer) {
        if (c == 'p' || c == '@' || c == 's') return pad(cformat("%p", a.p), spec);
        // Other conversions show the address as a number; 'c' and the floating-point letters fall
        // back to hexadecimal.
        return cformat(printfSpec(spec, "ll", c == 'c' ? 'x' : (isIntegerConversion(c) ? c : 'x')),
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.p)));
    }
    // Numbers.
    if (spec.boolean && isIntegerConversion(c)) {
        // The marker works only with integer conversions; "%{bool}@" still prints the number.
        const bool set = a.kind == Argument::Signed     ? a.i != 0
                         : a.kind == Argument::Unsigned ? a.u != 0
                                                        : a.d != 0;
        return pad(set ? "true" : "false", spec);
    }
    if (c == '@' || c == 's') return pad(numberText(a), spec);
    if (c == 'p') {
        uint64_t v = a.kind == Argument::Signed ? static_cast<uint64_t>(a.i) : a.u;
        return pad(cformat("0x%" PRIx64, v), spec);
    }
    if (isFloatConversion(c)) {
        // Integers are converted first because snprintf expects a double here: 3 under "%.1f"
        // prints "3.0".
        double v = a.kind == Argument::Double
                       ? a.d
                       : (a.kind == Argument::Signed ? static_cast<double>(a.i)
                                                     : static_cast<double>(a.u));
        return cformat(printfSpec(spec, "", c), v);
    }
    if (c == 'c') {
        // Only the low byte counts: 321 is 256 + 65 and prints "A".
        long long v = a.kind == Argument::Signed ? a.i : static_cast<long long>(a.u);
        return cformat(printfSpec(spec, "", 'c'), static_cast<int>(static_cast<unsigned char>(v)));
    }
    // Integer conversions (d i u x X o).
    if (a.kind == Argument::Double) {
        // The fraction is dropped, so 3.9 under "%d" prints 3. The value goes in as a long long,
        // which the "ll" length matches.
        return cformat(
            printfSpec(spec, "ll", c == 'u' || c == 'x' || c == 'X' || c == 'o' ? c : 'd'),
            static_cast<long long>(a.d));
    }
    bool wantsSigned = c == 'd' || c == 'i';
    if (wantsSigned) {
        // The letter, not the argument's kind, decides the sign: an unsigned 18446744073709551615
        // under "%d" prints -1, and a signed -1 under "%u" prints 18446744073709551615.
        long long v = a.kind == Argument::Signed ? a.i : static_cast<long long>(a.u);
        return cformat(printfSpec(spec, "ll", c), v);
    }
    unsigned long long v =
        a.kind == Argument::Unsigned ? a.u : static_cast<unsigned long long>(a.i);
    return cformat(printfSpec(spec, "ll", c), v);
}

// Appends a formatted value with its control characters escaped, so that no value can end its
// line and write one of its own.
void appendEscaped(std::string& out, const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    for (char ch : value) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, compare above 0x20 and pass
        // unchanged.
        auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != 0x7f) {
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        }
    }
}

bool isPrivate(const Argument& a, const Spec& spec) {
    // An explicit marker outranks the argument's kind in both directions.
    if (spec.privacy == Spec::Public) return false;
    if (spec.privacy == Spec::Private) return true;
    // Without a marker, run-time texts and objects are private; numbers and literals are not.
    return a.kind == Argument::Text || a.kind == Argument::Object;
}

}  // namespace

std::string format(std::string_view fmt, std::span<const Argument> arguments, bool privateAllowed) {
    std::string out;
    out.reserve(fmt.size() + 32);
    size_t next = 0;
    // Values and '*' widths or precisions draw on the same sequence, so the order of calls decides
    // which argument goes where. Past the end it returns null.
    auto take = [&]() -> const Argument* {
        return next < arguments.size() ? &arguments[next++] : nullptr;
    };
    // Leaves the target unchanged when no argument is left; an argument that is not an integer
    // counts as 0.
    auto takeInt = [&](int* value) {
        const Argument* a = take();
        if (!a) return;
        long long v = a->kind == Argument::Signed     ? a->i
                      : a->kind == Argument::Unsigned ? static_cast<long long>(a->u)
                                                      : 0;
        if (v > 4096) v = 4096;
        *value = static_cast<int>(v);
    };
    size_t i = 0;
    while (i < fmt.size()) {
        char ch = fmt[i];
        if (ch != '%') {
            out += ch;
            ++i;
            continue;
        }
        // Keeps the position of the '%', so that an unfinished or unknown specification can be
        // copied out as written.
        size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        if (i < fmt.size() && fmt[i] == '{') {
            size_t close = fmt.find('}', i);
            if (close == std::string_view::npos) {
                out.append(fmt.substr(start));
                break;
            }
            std::string_view attrs = fmt.substr(i + 1, close - i - 1);
            // Comma-separated attributes; "public" and "private" (or "sensitive") decide.
            size_t p = 0;
            // The "<=" lets an empty list or a trailing comma yield one last empty attribute,
            // which matches nothing.
            while (p <= attrs.size()) {
                size_t comma = attrs.find(',', p);
                std::string_view attr = attrs.substr(
                    p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
                while (!attr.empty() && attr.front() == ' ') attr.remove_prefix(1);
                while (!attr.empty() && attr.back() == ' ') attr.remove_suffix(1);
                // Private wins in either order: "public,private" and "private,public" both hide
                // the value.
                if (attr == "public" && spec.privacy != Spec::Private) spec.privacy = Spec::Public;
                if (attr == "private" || attr == "sensitive") spec.privacy = Spec::Private;
                if (attr == "bool") spec.boolean = true;
                if (comma == std::string_view::npos) break;
                p = comma + 1;
            }
            i = close + 1;
        }
        while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' ||
                                  fmt[i] == '#' || fmt[i] == '0' || fmt[i] == '\'')) {
            // Alignment is recorded twice: leftAlign for pad(), the flag character for
            // printfSpec().
            if (fmt[i] == '-') spec.leftAlign = true;
            if (fmt[i] != '\'') spec.flags += fmt[i];
            ++i;
        }
        if (i < fmt.size() && fmt[i] == '*') {
            takeInt(&spec.width);
            // As in C, a negative width from an argument means left alignment: -8 becomes the '-'
            // flag and width 8.
            if (spec.width < 0) {
                spec.leftAlign = true;
                spec.flags += '-';
                spec.width = -spec.width;
            }
            ++i;
        } else {
            int w = -1;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                w = (w < 0 ? 0 : w) * 10 + (fmt[i] - '0');
                // Capping after each digit also keeps the next step from overflowing: 4096 * 10 +
                // 9 fits easily in an int.
                if (w > 4096) w = 4096;
                ++i;
            }
            spec.width = w;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') {
                takeInt(&spec.precision);
                ++i;
            } else {
                // A dot without digits means precision 0, so "%.s" prints an empty text.
                int prec = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    prec = prec * 10 + (fmt[i] - '0');
                    if (prec > 4096) prec = 4096;
                    ++i;
                }
                spec.precision = prec;
            }
        }
        // Length modifiers are skipped because the argument carries its own type; "%d" and "%lld"
        // print the same.
        while (i < fmt.size() &&
               (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'q' || fmt[i] == 'z' || fmt[i] == 't' ||
                fmt[i] == 'j' || fmt[i] == 'L')) {
            ++i;
        }
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        spec.conversion = fmt[i++];
        const char c = spec.conversion;
        if (!(isIntegerConversion(c) || isFloatConversion(c) || c == 's' || c == '@' || c == 'p' ||
              c == 'S' || c == 'C')) {
            // Not a conversion: keep the text as written.
            out.append(fmt.substr(start, i - start));
            continue;
        }
        if (c == 'S') spec.conversion = 's';
        if (c == 'C') spec.conversion = 'c';
        const Argument* a = take();
        if (!a) {
            out += "<missing>";
            continue;
        }
        // Tested after the argument has been taken, so that a hidden value does not shift the ones
        // behind it.
        if (!privateAllowed && isPrivate(*a, spec)) {
            out += "<private>";
            continue;
        }
        // Escaping follows padding, so a newline counts as one character of the width although it
        // prints as two.
        appendEscaped(out, render(*a, spec));
    }
    return out;
}

}  // namespace oslog_detail
