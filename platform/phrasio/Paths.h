#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::phrasio {

// Expands a leading "~" to $HOME and makes the path absolute against the working directory,
// folding "." and ".." lexically (links are not resolved).
std::string ExpandPath(const std::string& path);

// Joins two path pieces with exactly one "/" between them; an empty piece yields the other.
std::string JoinPath(const std::string& left, const std::string& right);
// As JoinPath, with `path` as the left piece and the result left in it (no new string).
void AppendPath(std::string& path, std::string_view right);
// Everything before the last component ("a/b/c" gives "a/b", "c" gives "", "/c" gives "/").
std::string DirName(const std::string& path);
// The last component ("a/b.cat/" gives "b.cat").
std::string BaseName(const std::string& path);
// Removes the last extension of the last component ("en.cat.xml" gives "en.cat").
std::string RemoveExtension(const std::string& path);
// True when the last component ends in "." and `extension` (given without the dot; it may itself
// hold dots, as in "cat.xml").
bool HasExtension(const std::string& path, const std::string& extension);

// `name` followed by "." and `extension`; the dot is added only when `extension` lacks one.
std::string AddExtension(const std::string& name, const std::string& extension);

// True when `name` can stand as one file-name component: not empty, not "." or "..", and
// without "/", "\" or control characters.
bool IsSafeFileName(std::string_view name);

// The path with every link resolved (the path itself must exist); empty when it cannot be.
std::string RealPath(const std::string& path);
// True when the path itself is a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);
// True when `path` is `dir` or stands below it; both must be resolved (RealPath) and not empty.
bool IsPathInside(const std::string& path, const std::string& dir);

bool PathExists(const std::string& path);
bool DirExists(const std::string& path);
// True for an existing file that is not a directory.
bool FileExists(const std::string& path);

// Names of the entries of one directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// Paths of every file and directory below `dir`, relative to it and sorted; links to
// directories are listed but not followed.
std::vector<std::string> ListDirRecursively(const std::string& dir);
// Names of the sub-directories of `dir` (links to directories included), sorted; empty when it
// cannot be read.
std::vector<std::string> ListSubdirectories(const std::string& dir);

// The first `root`/`name` that exists; when none does, `name` below the first root (a path that
// does not exist), or `name` alone without roots.
std::string FindFileInPaths(const std::string& name, const std::vector<std::string>& roots);

}  // namespace vesk::phrasio
