/*
 * Small helpers for text, locale names and directories, independent of each other and without
 * shared state. The file system ones report failure through their result: false, an empty list, or
 * a path that does not exist.
 */
#include "metadata/EngineSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace metadata_support {

std::string StringToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool StringToBool(std::string_view text) {
    std::string lower = StringToLower(StringTrim(text));
    return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

std::string GetLocaleLanguage(const std::string& locale) {
    // Without a separator the search gives npos, and substr then returns the whole text.
    return locale.substr(0, locale.find_first_of("_-"));
}

std::string GetLocaleCountry(const std::string& locale) {
    // The last separator counts here, the first one above: "zh_Hant_TW" gives "TW" and "zh", and
    // the middle part is in neither.
    size_t at = locale.find_last_of("_-");
    return at == std::string::npos ? std::string() : locale.substr(at + 1);
}

std::string FindFileInPaths(const std::string& name, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        std::string path = JoinPath(root, name);
        if (PathExists(path)) return path;
    }
    return roots.empty() ? name : JoinPath(roots.front(), name);
}

std::string AddExtension(const std::string& name, const std::string& extension) {
    if (StringStartsWith(extension, ".")) return name + extension;
    return name + "." + extension;
}

bool CreateDir(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    // Starts at 1 so that a leading "/" does not yield an empty prefix. "/a/b" creates "/a", then
    // "/a/b", where the search gives npos and the loop ends.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the end result is
    // checked.
    return DirExists(path);
}

std::vector<std::string> ListSubdirectories(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from the loop's error, so that one entry whose type cannot be read is passed
        // over without ending the listing.
        std::error_code typeError;
        if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not count as below 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace metadata_support
