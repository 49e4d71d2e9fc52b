#pragma once

#include <string>

namespace vesk::phrasio {

// A template root to search, and whether files below it may be replaced by downloaded updates.
struct UpdatableDir {
    std::string path;
    bool updatable = false;

    bool operator==(const UpdatableDir&) const = default;
};

}  // namespace vesk::phrasio
