#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// Engine operations the metadata command needs that the engine does not offer yet. They keep the
// meaning the command relies on; once the engine provides them, the command calls the engine's.
namespace metadata_support {

// ASCII upper-casing; other bytes stay as they are.
std::string StringToUpper(std::string_view text);

// "true", "yes", "on" and "1" in any letter case are true; everything else is false.
bool StringToBool(std::string_view text);

// The language part of a locale: the text before the first "_" or "-" ("en_US" gives "en").
std::string GetLocaleLanguage(const std::string& locale);

// The country part of a locale: the text after the last "_" or "-"; empty without one.
std::string GetLocaleCountry(const std::string& locale);

// The first `root`/`name` that exists; when none does, `name` below the first root (a path that
// does not exist), or `name` alone without roots.
std::string FindFileInPaths(const std::string& name, const std::vector<std::string>& roots);

// `name` followed by "." and `extension`; the dot is added only when `extension` lacks one.
std::string AddExtension(const std::string& name, const std::string& extension);

// Creates `path` and every missing directory above it with `mode`. True when it exists after.
bool CreateDir(const std::string& path, mode_t mode);

// Names of the sub-directories of `dir` (links to directories included), sorted; empty when it
// cannot be read. Like ListDir followed by DirExists on every entry, without a look-up per entry.
std::vector<std::string> ListSubdirectories(const std::string& dir);

// True when `name` can stand as one file-name component: not empty, not "." or "..", and
// without "/", "\" or control characters.
bool IsSafeFileName(std::string_view name);

}  // namespace metadata_support
