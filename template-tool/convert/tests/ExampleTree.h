#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ToolProcess.h"

namespace fs = std::filesystem;

// The example template tree named by CONVERT_EXAMPLES.
inline std::string ExamplesRoot() {
    const char* examples = std::getenv("CONVERT_EXAMPLES");
    return fs::weakly_canonical(examples ? examples : "examples/templates").string();
}

// A copy of the example template tree in a fresh directory.
class ExampleTree {
  public:
    ExampleTree() { fs::copy(ExamplesRoot(), root(), fs::copy_options::recursive); }
    std::string root() const { return (dir_.path() / "templates").string(); }
    std::string operator/(const std::string& relative) const { return root() + "/" + relative; }
    const TempDir& dir() const { return dir_; }

    // Every regular file below the root, relative to it.
    std::set<std::string> Files() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root()).string());
        }
        return files;
    }

  private:
    TempDir dir_;
};
