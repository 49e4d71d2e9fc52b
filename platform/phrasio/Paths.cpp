/*
 * Handles paths partly as plain text and partly by asking the file system. Joining, splitting and
 * extension functions work on the characters alone, so the path need not exist. The queries and
 * listings use error codes where the library offers them, so a file system error shows up as false
 * or a shorter list instead of an exception.
 */
#include "phrasio/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::phrasio {

std::string ExpandPath(const std::string& path) {
    std::string expanded = path;
    // Only "~" alone or before a slash is expanded; "~name" stays an ordinary relative name. With
    // HOME as "/home/u", "~/a" becomes "/home/u" plus "/a".
    if (expanded == "~" || expanded.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) expanded = std::string(home) + expanded.substr(1);
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(expanded), ec);
    if (ec) return expanded;
    std::string normal = absolute.lexically_normal().string();
    // Normalizing keeps a trailing slash, so "/a/b/" is cut to "/a/b", while the root keeps its
    // only character.
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result itself, so it has to be released with
    // free once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool IsSymbolicLink(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool IsPathInside(const std::string& path, const std::string& dir) {
    if (path.empty() || dir.empty()) return false;
    if (path == dir) return true;
    // The root needs its own case, because the check below expects a slash right after the prefix
    // and "/a" has "a" there.
    if (dir == "/") return true;
    // The slash test keeps siblings apart: "/a/bc" begins with "/a/b", but its next character is
    // "c", so it is not inside.
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

std::string JoinPath(const std::string& left, const std::string& right) {
    std::string out = left;
    AppendPath(out, right);
    return out;
}

// The right piece must not be a view into the left string, whose buffer may move when the slash is
// added. "a/" and "/b" are trimmed to "a" and "b" and give "a/b"; a right piece of slashes alone
// adds nothing.
void AppendPath(std::string& path, std::string_view right) {
    if (path.empty()) {
        path.assign(right);
        return;
    }
    if (right.empty()) return;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t start = right.find_first_not_of('/');
    if (start == std::string_view::npos) return;
    if (path != "/") path += '/';
    path.append(right.substr(start));
}

namespace {

// Returns a view into the caller's characters, so callers copy what they need before returning. A
// lone "/" is kept.
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string DirName(const std::string& path) {
    const std::string_view trimmed = WithoutTrailingSlashes(path);
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Cutting at position 0 would give an empty string, which stands for no directory at all, so
    // the root is returned explicitly.
    if (slash == 0) return "/";
    return std::string(trimmed.substr(0, slash));
}

std::string BaseName(const std::string& path) {
    const std::string_view trimmed = WithoutTrailingSlashes(path);
    if (trimmed == "/") return std::string(trimmed);
    const size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string RemoveExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/c" has its dot at 1 and its slash
    // at 3 and is returned whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return path;  // ".hidden"
    return path.substr(0, dot);
}

bool HasExtension(const std::string& path, const std::string& extension) {
    std::string name = BaseName(path);
    std::string suffix = "." + extension;
    // Requiring a longer name means ".xml" by itself does not count as having the extension "xml".
    return name.size() > suffix.size() && name.ends_with(suffix);
}

std::string AddExtension(const std::string& name, const std::string& extension) {
    if (extension.starts_with(".")) return name + extension;
    return name + "." + extension;
}

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Reading bytes as unsigned lets those of multi-byte UTF-8 characters pass; as negative values
    // they would fall below 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as existing here, though not in
    // DirExists or FileExists, which follow it.
    return !path.empty() && fs::exists(fs::symlink_status(path, ec)) && !ec;
}

bool DirExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !path.empty() && !ec && fs::exists(status) && !fs::is_directory(status);
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListDirRecursively(const std::string& dir) {
    std::vector<std::string> paths;
    std::error_code ec;
    // A subdirectory closed to the process is passed over instead of ending the walk with an
    // error.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        paths.push_back(it->path().lexically_relative(dir).string());
    }
    // Whole strings are compared, so "a-b" comes before "a/x", as "-" sorts below "/".
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> ListSubdirectories(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps an entry whose type cannot be read from ending the loop,
        // which tests the other one.
        std::error_code typeError;
        if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindFileInPaths(const std::string& name, const std::vector<std::string>& roots) {
    // The order of the roots is their priority, and a directory of that name matches as well as a
    // file.
    for (const std::string& root : roots) {
        std::string path = JoinPath(root, name);
        if (PathExists(path)) return path;
    }
    return roots.empty() ? name : JoinPath(roots.front(), name);
}

}  // namespace vesk::phrasio
