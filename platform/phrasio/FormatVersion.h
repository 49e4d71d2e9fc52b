#pragma once

#include <string>
#include <vector>

namespace vesk::phrasio {

// Format versions of CAT locale files, oldest first. A file that names none is at "2.0".
inline constexpr const char* kCurrentFormatVersion = "2.1";
const std::vector<std::string>& GetKnownFormatVersions();

// The version an upgrade to `requested` brings a file to: the requested version when it is a
// known one, otherwise the current version.
std::string GetValidVersion(const std::string& requested);

// Position of a known version in GetKnownFormatVersions(); -1 for an unknown one.
int FormatVersionIndex(const std::string& version);

}  // namespace vesk::phrasio
