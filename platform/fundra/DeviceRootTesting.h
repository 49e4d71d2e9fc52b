// Testing face of the device root: a private temporary root that NERITH_ROOT names while it
// lives, so a test, its helper processes and the programs it starts never touch a real root.
// When it ends, the environment it was made in comes back (NERITH_ROOT, and whatever the test
// changed meanwhile: TMPDIR pointing into the removed root, HOME, PATH).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fundra/EnvironmentTesting.h"

class FKTemporaryDeviceRoot {
  public:
    explicit FKTemporaryDeviceRoot(const std::string& prefix = "nerith-root") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        ::setenv("NERITH_ROOT", path_.c_str(), 1);
    }
    ~FKTemporaryDeviceRoot() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    FKTemporaryDeviceRoot(const FKTemporaryDeviceRoot&) = delete;
    FKTemporaryDeviceRoot& operator=(const FKTemporaryDeviceRoot&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }

    // Writes `text` to `relative` below the root, making the directories on the way, and gives
    // the file and its directory the modes the caller asks for.
    void write(const std::string& relative, const std::string& text, mode_t mode = 0644,
               mode_t dirMode = 0755) const {
        size_t start = relative.find_first_not_of('/');
        std::filesystem::path file = std::filesystem::path(path_) /
                                     (start == std::string::npos ? "" : relative.substr(start));
        std::filesystem::create_directories(file.parent_path());
        ::chmod(file.parent_path().c_str(), dirMode);
        std::ofstream(file, std::ios::trunc) << text;
        ::chmod(file.c_str(), mode);
    }

  private:
    FKScopedEnvironment environment_;  // first made, last restored
    std::string path_;
};
