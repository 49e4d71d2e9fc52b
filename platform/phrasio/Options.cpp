/*
 * Looks up command-line words by exact match and compares dotted version numbers. The Get
 * functions leave the argument vector as it is, while the Pop functions shorten it and so shift
 * later positions. GetExecutableName relies on element 0 still being the program's word.
 */
#include "phrasio/Options.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

namespace vesk::phrasio {

bool OptionExists(const Arguments& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

std::string GetOption(const Arguments& args, const std::string& word) {
    auto it = std::find(args.begin(), args.end(), word);
    // The following word is returned whatever it looks like, even another option, so an empty
    // result can mean absent, last or an empty value.
    if (it == args.end() || std::next(it) == args.end()) return {};
    return *std::next(it);
}

std::vector<std::string> GetMultipleOptions(const Arguments& args, const std::string& word) {
    std::vector<std::string> values;
    // A value is itself tested as a word on the next step: "-I", "-I", "x" gives "-I" and "x".
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == word) values.push_back(args[i + 1]);
    }
    return values;
}

bool PopOption(Arguments& args, const std::string& word) {
    auto end = std::remove(args.begin(), args.end(), word);
    // std::remove only moves the kept words forward, so this test must come before erase, which
    // invalidates the iterator.
    bool found = end != args.end();
    args.erase(end, args.end());
    return found;
}

std::string PopStringOption(Arguments& args, const std::string& word) {
    auto it = std::find(args.begin(), args.end(), word);
    if (it == args.end()) return {};
    std::string value;
    auto last = std::next(it);
    if (last != args.end()) {
        value = *last;
        ++last;
    }
    args.erase(it, last);
    return value;
}

std::string GetExecutableName(const Arguments& args) {
    return args.empty() ? std::string() : BaseName(args[0]);
}

namespace {

std::optional<std::vector<unsigned long long>> ParseVersion(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::vector<unsigned long long> parts;
    for (const auto& piece : StringSplit(text, ".")) {
        unsigned long long number = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // Refuses a number too large for the type and a piece only partly read, such as "1a",
        // where parsing stops after the 1.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt;
        }
        parts.push_back(number);
    }
    return parts;
}

}  // namespace

bool VersionLessThanOrEqual(const std::string& left, const std::string& right) {
    auto a = ParseVersion(left);
    auto b = ParseVersion(right);
    if (!a || !b) return false;
    size_t n = std::max(a->size(), b->size());
    for (size_t i = 0; i < n; ++i) {
        unsigned long long x = i < a->size() ? (*a)[i] : 0;
        unsigned long long y = i < b->size() ? (*b)[i] : 0;
        // The first difference decides: "1.10" against "1.9" ties on 1, then 10 < 9 gives false.
        // "1.2" against "1.2.0" never differs and ends as true.
        if (x != y) return x < y;
    }
    return true;
}

}  // namespace vesk::phrasio
