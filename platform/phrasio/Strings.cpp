/*
 * Small text helpers that return new values and leave their arguments unchanged, working byte by
 * byte without regard to an encoding. The case functions touch ASCII letters alone, so the process
 * locale has no effect, and the flag parser builds on trimming and lower-casing. Splitting and
 * replacing share one scheme: find the next match from a start offset, take the piece before it,
 * then move the start past the match, so matches do not overlap.
 */
#include "phrasio/Strings.h"

namespace vesk::phrasio {

std::string StringToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string StringToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool StringContains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool StringStartsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool StringEndsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::string StringJoin(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> StringSplit(std::string_view text, std::string_view separator) {
    // An empty separator is found right at the start offset and would not move it, so the loop
    // below would never end.
    if (separator.empty()) return {std::string(text)};
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // The rest after the last separator is a piece even when it is empty: "a," gives "a"
            // and "".
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string StringReplace(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        // Inserted text is not searched again: replacing "a" by "aa" in "aba" gives "aabaa".
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string StringTrim(std::string_view text, std::string_view characters) {
    size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    // This search cannot fail, since a character outside the set was found above.
    size_t last = text.find_last_not_of(characters);
    return std::string(text.substr(first, last - first + 1));
}

std::string StringFromBool(bool value) {
    return value ? "true" : "false";
}

bool StringToBool(std::string_view text) {
    std::string lower = StringToLower(StringTrim(text));
    return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

}  // namespace vesk::phrasio
