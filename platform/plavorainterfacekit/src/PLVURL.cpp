/*
 * Parses absolute http and https URLs into scheme, host, port, path and query, and puts them back
 * together. parse() cuts the text from left to right and refuses on the first broken rule, giving
 * a reason. resolve() goes through parse() as well, so a resolved reference obeys the same rules,
 * including the one that limits plain http to loopback hosts.
 */
#include "plavorainterfacekit/PLVURL.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t kMaxURLLength = 2048;

bool fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

bool hostCharacter(char c) {
    // The cast matters because std::isalnum is undefined for negative char values, which bytes
    // above 0x7f can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Characters that may appear in a path or query: printable ASCII without space, '#', '"', '<',
// '>', '\\', '^', '`', '{', '|', '}'.
bool pathCharacter(char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    return std::string_view("#\"<>\\^`{|}").find(c) == std::string_view::npos;
}

}  // namespace

std::optional<PLVURL> PLVURL::parse(std::string_view text, std::string* error) {
    auto refuse = [&](const char* reason) -> std::optional<PLVURL> {
        fail(error, reason);
        return std::nullopt;
    };
    if (text.empty() || text.size() > kMaxURLLength) return refuse("empty or too long");
    PLVURL url;
    size_t colon = text.find("://");
    if (colon == std::string_view::npos) return refuse("not an absolute URL");
    for (char c : text.substr(0, colon))
        url.scheme += char(std::tolower(static_cast<unsigned char>(c)));
    if (url.scheme != "http" && url.scheme != "https") return refuse("scheme is not http or https");
    std::string_view rest = text.substr(colon + 3);
    // The authority runs to the first of these characters, or to the end of the text if there is
    // none, in which case path and query stay empty.
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return refuse("user information in URL");
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return refuse("malformed host");
        // The brackets stay part of the host, so string() can rebuild the URL and isLoopback() can
        // compare with "[::1]". Only the text between them goes to inet_pton.
        url.host = std::string(authority.substr(0, close + 1));
        std::string inner(authority.substr(1, close - 1));
        in6_addr addr;
        if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return refuse("malformed host");
        authority = authority.substr(close + 1);
        if (!authority.empty() && authority.front() != ':') return refuse("malformed host");
    } else {
        size_t portStart = authority.find(':');
        url.host = std::string(authority.substr(0, portStart));
        // What remains in authority is either empty or the port with its colon, the same state the
        // IPv6 branch leaves behind.
        authority =
            portStart == std::string_view::npos ? std::string_view() : authority.substr(portStart);
        if (url.host.empty() || url.host.size() > 253 ||
            !std::all_of(url.host.begin(), url.host.end(), hostCharacter) ||
            url.host.front() == '.' || url.host.front() == '-')
            return refuse("malformed host");
        std::transform(url.host.begin(), url.host.end(), url.host.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    if (!authority.empty()) {  // ":port"
        url.port = std::string(authority.substr(1));
        // The length and digit tests come before std::stoul, which would throw on an empty or
        // non-numeric string. Five digits allow at most 99999, so the range test still has to
        // refuse values such as 65536.
        if (url.port.empty() || url.port.size() > 5 ||
            !std::all_of(url.port.begin(), url.port.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoul(url.port) == 0 || std::stoul(url.port) > 65535)
            return refuse("malformed port");
    }
    // Tested ahead of the character check, which would also refuse '#' but with a less exact
    // reason.
    if (rest.find('#') != std::string_view::npos) return refuse("fragment in URL");
    size_t q = rest.find('?');
    url.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) url.query = std::string(rest.substr(q + 1));
    if (!url.path.empty() && url.path.front() != '/') return refuse("malformed path");
    if (!std::all_of(url.path.begin(), url.path.end(), pathCharacter) ||
        !std::all_of(url.query.begin(), url.query.end(), pathCharacter))
        return refuse("white space or control characters in URL");
    // Comes after the host has been lowercased, so "LOCALHOST" is accepted too.
    if (url.scheme == "http" && !url.isLoopback())
        return refuse("http is only for the loopback host");
    return url;
}

// A reference with a single leading slash replaces the path and query of this URL: "/b?c=1" keeps
// scheme, host and port. Anything else must be absolute by itself, so "b" and "//host/b" are
// refused.
std::optional<PLVURL> PLVURL::resolve(std::string_view reference, std::string* error) const {
    if (!reference.empty() && reference.front() == '/' &&
        (reference.size() < 2 || reference[1] != '/')) {
        std::string base = scheme + "://" + host + (port.empty() ? "" : ":" + port);
        return parse(base + std::string(reference), error);
    }
    return parse(reference, error);
}

bool PLVURL::isLoopback() const {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr addr;
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

std::string PLVURL::string() const {
    return scheme + "://" + host + (port.empty() ? "" : ":" + port) + path +
           (query.empty() ? "" : "?" + query);
}

bool PLVIsDNSLabel(std::string_view text) {
    // 63 is the DNS limit for the length of one label. A dot fails the character test below, so a
    // name of several labels is refused.
    if (text.empty() || text.size() > 63) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}
