#pragma once

#include <map>
#include <optional>
#include <string>

#include "phrasio/PHFilter.h"

namespace vesk::phrasio {

// Writes the manifest an asset updater reads to learn what a template directory holds: the file
// "UpdaterManifest.json" in the directory, a JSON object
//
//   {"distribution": "...", "summary": "...", "files": [{"path": "dialog/a.cat/en.cat.xml",
//    "size": 123, "fnv1a64": "89ab..."}, ...], "overrides": {"key": "value"}}
//
// with the files in path order ("summary" and "overrides" only when given). The digest tells
// changed files apart; it is no protection against a forged file.
inline constexpr const char* kUpdaterManifestFile = "UpdaterManifest.json";

class PHUpdater {
  public:
    // Lists the files of the directory `src` that `contents` accepts (links are not followed)
    // and writes the manifest into it, replacing it atomically. False when `src` is no
    // directory, a file cannot be read or the manifest cannot be written.
    static bool putManifest(const std::string& distribution, const std::string& src,
                            const PHFilter& contents, const std::optional<std::string>& summary,
                            const std::optional<std::map<std::string, std::string>>& overrides);
};

}  // namespace vesk::phrasio
