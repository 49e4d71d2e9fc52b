/*
 * Turns ids and locales into paths under a template root and back, and searches a list of roots
 * for the files that exist. The path makers check the id first and give an empty path for a bad
 * one, which the dialog finders take as the sign to stop before looking at the disk. Roots are
 * tried in the order given, and within a root the XML name is tried before the binary one. No
 * result is kept between calls, so a file added later is found by the next search.
 */
#include "phrasio/TemplateTree.h"

#include <dirent.h>

#include <set>

#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

namespace vesk::phrasio {

namespace {

constexpr const char* kLocaleXmlSuffix = ".cat.xml";
constexpr const char* kLocaleBinarySuffix = ".cat.bin";

// Stops at one character, so the path "/" stays as it is.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The order of the list is the preference: the first path that exists wins, and no match gives an
// empty string.
std::string FirstExisting(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        if (FileExists(path)) return path;
    }
    return {};
}

}  // namespace

bool IsValidTemplateId(const std::string& id) {
    return id.size() <= kMaxIdLength && IsSafeFileName(id);
}

bool IsValidLocale(const std::string& locale) {
    if (locale.empty() || locale.size() > 35) return false;
    // Starting as if a separator had just been read makes a leading one fail the same test as a
    // doubled one: "_GB" and "en__GB" are both refused.
    bool previousSeparator = true;
    for (char c : locale) {
        bool separator = c == '_' || c == '-';
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!separator && !alnum) return false;
        if (separator && previousSeparator) return false;
        previousSeparator = separator;
    }
    // A separator at the end leaves the flag set, so "en_" is refused.
    return !previousSeparator;
}

std::vector<UpdatableDir> GetTemplateDirs(const std::string& templateRoot, bool updatable) {
    if (templateRoot.empty()) return {};
    return {UpdatableDir{templateRoot, updatable}};
}

std::string CatIdToPath(const std::string& catId) {
    if (!IsValidTemplateId(catId)) return {};
    return "dialog/" + catId + ".cat";
}

std::string CatPathToId(const std::string& path) {
    std::string dir = StripTrailingSlashes(path);
    // A path to a file goes up one level: "x/dialog/a.cat/en.cat.xml" does not end in ".cat", so
    // it becomes "x/dialog/a.cat" and gives "a".
    if (!StringEndsWith(dir, ".cat")) dir = DirName(dir);
    std::string base = BaseName(dir);
    // The size test refuses a directory named just ".cat", whose id would be empty.
    if (!StringEndsWith(base, ".cat") || base.size() <= 4) return {};
    return base.substr(0, base.size() - 4);
}

std::string VisualCatIdToPath(const std::string& visualCatId, const std::string& extension) {
    if (!IsValidTemplateId(visualCatId)) return {};
    return "visual/" + visualCatId + extension;
}

std::string PatternIdToPath(const std::string& patternId, const std::string& extension) {
    if (!IsValidTemplateId(patternId)) return {};
    return "pattern/" + patternId + extension;
}

std::vector<std::string> GetCatLocales(const std::string& catDir) {
    // The set does the sorting and merges a locale that has both an XML and a binary file.
    std::set<std::string> locales;
    // One pass over the directory; the entry's type spares a stat for plain files and
    // directories, links and the rest are examined as FileExists does.
    DIR* dir = catDir.empty() ? nullptr : ::opendir(catDir.c_str());
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // This also drops the parameters files: "_params.cat.xml" leaves "_params", which is no
        // valid locale because it begins with a separator.
        std::string locale = CatLocalePathToLocale(name);
        if (locale.empty()) continue;
        bool file = entry->d_type == DT_REG ||
                    (entry->d_type != DT_DIR && FileExists(JoinPath(catDir, name)));
        if (file) locales.insert(locale);
    }
    ::closedir(dir);
    return {locales.begin(), locales.end()};
}

std::string CatLocalePathToLocale(const std::string& path) {
    std::string base = BaseName(path);
    for (const char* suffix : {kLocaleXmlSuffix, kLocaleBinarySuffix}) {
        if (StringEndsWith(base, suffix)) {
            std::string locale = base.substr(0, base.size() - std::string(suffix).size());
            return IsValidLocale(locale) ? locale : std::string();
        }
    }
    return {};
}

std::string GetLocaleLanguage(const std::string& locale) {
    size_t end = locale.find_first_of("_-");
    return end == std::string::npos ? locale : locale.substr(0, end);
}

std::string GetLocaleCountry(const std::string& locale) {
    // Searching from the end makes "zh-Hant-TW" give "TW"; the language is cut at the first
    // separator instead and gives "zh".
    size_t at = locale.find_last_of("_-");
    return at == std::string::npos ? std::string() : locale.substr(at + 1);
}

std::string FindCatDir(const std::vector<UpdatableDir>& dirs, const std::string& catId) {
    std::string relative = CatIdToPath(catId);
    if (relative.empty()) return {};
    for (const auto& dir : dirs) {
        std::string path = JoinPath(dir.path, relative);
        if (DirExists(path)) return path;
    }
    return {};
}

std::string FindParamsFile(const std::vector<UpdatableDir>& dirs, const std::string& catId) {
    std::string relative = CatIdToPath(catId);
    if (relative.empty()) return {};
    // A root whose CAT directory holds neither file is passed over, and the search goes on in the
    // next root.
    for (const auto& dir : dirs) {
        std::string catDir = JoinPath(dir.path, relative);
        std::string found =
            FirstExisting({JoinPath(catDir, kParamsFileXml), JoinPath(catDir, kParamsFileBinary)});
        if (!found.empty()) return found;
    }
    return {};
}

std::string FindLocaleFile(const std::vector<UpdatableDir>& dirs, const std::string& catId,
                           const std::vector<std::string>& locales) {
    std::string relative = CatIdToPath(catId);
    if (relative.empty()) return {};
    // The locale loop is outermost, so a fallback language beats a later entry: for "en_GB" then
    // "fr", an "en" file in the last root wins over a "fr" file in the first.
    for (const auto& locale : locales) {
        // The locale becomes part of a file name, so a malformed one is skipped instead of being
        // joined to a path; the other entries are still tried.
        if (!IsValidLocale(locale)) continue;
        std::vector<std::string> tries{locale};
        std::string language = GetLocaleLanguage(locale);
        if (language != locale) tries.push_back(language);
        for (const auto& candidate : tries) {
            for (const auto& dir : dirs) {
                std::string catDir = JoinPath(dir.path, relative);
                std::string found =
                    FirstExisting({JoinPath(catDir, candidate + kLocaleXmlSuffix),
                                   JoinPath(catDir, candidate + kLocaleBinarySuffix)});
                if (!found.empty()) return found;
            }
        }
    }
    return {};
}

std::string FindVisualFile(const std::vector<UpdatableDir>& dirs, const std::string& visualCatId) {
    // The id is checked before the loop because the path maker gives an empty string for a bad
    // one, and the joins below do not test for that.
    if (!IsValidTemplateId(visualCatId)) return {};
    for (const auto& dir : dirs) {
        std::string found =
            FirstExisting({JoinPath(dir.path, VisualCatIdToPath(visualCatId, ".vcatxml")),
                           JoinPath(dir.path, VisualCatIdToPath(visualCatId, ".vcatbin"))});
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace vesk::phrasio
