/*
 * Answers questions about format versions from one fixed list, whose order gives the indexes, so a
 * new version belongs at its end.
 */
#include "phrasio/FormatVersion.h"

namespace vesk::phrasio {

const std::vector<std::string>& GetKnownFormatVersions() {
    static const std::vector<std::string> versions = {"1.0", "1.1", "2.0", "2.1"};
    return versions;
}

int FormatVersionIndex(const std::string& version) {
    const auto& versions = GetKnownFormatVersions();
    for (size_t i = 0; i < versions.size(); ++i) {
        if (versions[i] == version) return static_cast<int>(i);
    }
    return -1;
}

// "1.1" stays "1.1"; "3.0" or an empty text becomes "2.1".
std::string GetValidVersion(const std::string& requested) {
    return FormatVersionIndex(requested) >= 0 ? requested : kCurrentFormatVersion;
}

}  // namespace vesk::phrasio
