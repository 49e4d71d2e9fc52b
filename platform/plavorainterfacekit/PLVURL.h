// The absolute URLs the cloud-media frameworks accept: "https://host[:port]/path[?query]"
// anywhere, "http://" only to the loopback host (127.0.0.0/8, [::1], localhost). No user
// information, no fragment, no white space or control characters, at most 2048 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PLVURL {
    std::string scheme;  // "http" or "https"
    std::string host;    // as written ("[::1]" keeps its brackets)
    std::string port;    // digits, or empty
    std::string path;    // "" or starting with "/"
    std::string query;   // without "?"

    // Parses and checks an absolute URL; nothing, with the reason, when it is not accepted.
    static std::optional<PLVURL> parse(std::string_view text, std::string* error = nullptr);
    // A path ("/v1/queue") resolved against this URL's scheme and authority; an absolute URL
    // is parsed on its own.
    std::optional<PLVURL> resolve(std::string_view reference, std::string* error = nullptr) const;
    bool isLoopback() const;
    std::string string() const;
};

// Whether the text is one DNS label: letters, digits and "-", 1 to 63 characters.
bool PLVIsDNSLabel(std::string_view text);
