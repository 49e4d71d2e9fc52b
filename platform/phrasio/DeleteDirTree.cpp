/*
 * Deletes a tree depth first: RemoveBelow empties the directory, then DeleteDirTree removes the
 * directory itself, and only if everything below it went.
 */
#include "phrasio/DeleteDirTree.h"

#include <filesystem>
#include <system_error>

namespace vesk::phrasio {

namespace {

bool RemoveBelow(const std::filesystem::path& dir, int depth) {
    // Bounds the recursion; a deeper tree makes the whole call return false.
    if (depth > 256) return false;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return false;
    bool ok = true;
    for (const auto& entry : it) {
        std::error_code statusError;
        // symlink_status: a link is judged by itself, not by its target.
        auto status = entry.symlink_status(statusError);
        if (statusError) {
            // A failed entry is noted and its siblings are still removed, so a false result can
            // leave a partly deleted tree.
            ok = false;
            continue;
        }
        // Contents go first, because remove takes only an empty directory.
        if (std::filesystem::is_directory(status) && !RemoveBelow(entry.path(), depth + 1)) {
            ok = false;
            continue;
        }
        std::error_code removeError;
        std::filesystem::remove(entry.path(), removeError);
        if (removeError) ok = false;
    }
    return ok;
}

}  // namespace

bool DeleteDirTree(const std::string& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(dir, ec);
    if (ec || !std::filesystem::is_directory(status)) return false;
    if (!RemoveBelow(dir, 0)) return false;
    return std::filesystem::remove(dir, ec) && !ec;
}

}  // namespace vesk::phrasio
