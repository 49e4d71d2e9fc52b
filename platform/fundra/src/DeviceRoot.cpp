/*
 * Maps a platform path to a path beneath one root directory. The root is worked out again on each
 * call, from the environment first and the password database after it. The platform path is then
 * cleaned purely as text, without looking at the disk, and joined to that root.
 */
#include "fundra/DeviceRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string FKDeviceRoot() {
    std::string root;
    if (const char* env = std::getenv("NERITH_ROOT"); env && *env) {
        root = env;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = home;
        root.append("/.nerith");
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        // Never a shared directory such as /tmp, where another user could plant the root.
        root = user->pw_dir;
        root.append("/.nerith");
    } else {
        // With no home directory known, the root is relative and so depends on the working
        // directory.
        root = ".nerith";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string FKDevicePath(std::string_view platformPath) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= platformPath.size()) {
        size_t j = platformPath.find('/', i);
        if (j == std::string_view::npos) j = platformPath.size();
        std::string_view part = platformPath.substr(i, j - i);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so "/a/../../b/" becomes the root
            // plus "/b/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = FKDeviceRoot();
    // Each part brings its own slash, so a root of "/" would otherwise give "//b".
    if (out == "/") out.clear();
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    if (!platformPath.empty() && platformPath.back() == '/' && !parts.empty()) out += '/';
    if (out.empty()) out.push_back('/');
    return out;
}
