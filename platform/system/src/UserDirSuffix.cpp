// The per-user directory suffix.

#include "system/UserDirSuffix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Runtime.h"
#include "fundra/FKFileManager.h"
#include "system/UserDirSuffixTesting.h"

namespace {
// Both paths end in "/" once set, and are empty before that and after a reset.
struct State {
    std::mutex mutex;
    std::string temporary;
    std::string cache;
};
nsys::NoDestroy<State> gState;
}  // namespace

bool _set_user_dir_suffix(const char* suffix) {
    if (suffix == nullptr) {
        errno = EINVAL;
        return false;
    }
    std::string s(suffix);
    // The suffix becomes a single path component, so nothing that nests or climbs is accepted; 255
    // bytes is the usual limit for a file name.
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos || s.size() > 255) {
        errno = EINVAL;
        return false;
    }
    // User 501 with suffix "a" gets "/var/folders/501/a/T" and "/var/folders/501/a/C", mapped
    // below the device root.
    std::string base = nsys::devicePath("/var/folders/" + std::to_string(getuid()) + "/" + s);
    std::string temporary = base + "/T";
    std::string cache = base + "/C";
    if (!nsys::makeDirectories(temporary, 0700) || !nsys::makeDirectories(cache, 0700)) {
        // A false answer comes with a nonzero errno.
        if (errno == 0) errno = EIO;
        return false;
    }
    // Reached only once both directories exist, so a failed call leaves the earlier paths in
    // force.
    std::lock_guard<std::mutex> lock(gState.get().mutex);
    gState.get().temporary = temporary + "/";
    gState.get().cache = cache + "/";
    setenv("TMPDIR", gState.get().temporary.c_str(), 1);
    FKSetUserTemporaryDirectory(temporary);
    return true;
}

std::string SystemUserTemporaryDirectory() {
    std::lock_guard<std::mutex> lock(gState.get().mutex);
    return gState.get().temporary;
}

std::string SystemUserCacheDirectory() {
    std::lock_guard<std::mutex> lock(gState.get().mutex);
    return gState.get().cache;
}

void _reset_user_dir_suffix() {
    std::lock_guard<std::mutex> lock(gState.get().mutex);
    gState.get().temporary.clear();
    gState.get().cache.clear();
    FKSetUserTemporaryDirectory("");
}
