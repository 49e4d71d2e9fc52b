/*
 * Carries out file operations on URLs: checks, moves, removals, directory creation, listing,
 * staging and ownership changes. Operations on whole trees open the item's parent directory and
 * then work by descriptor and name, recursing through removeAt, chownTreeAt and copyTreeAt, which
 * do not follow links at or below the item. Those helpers answer 0 or an errno value, and the
 * public methods turn that into an error object through fail or posixError. The manager's methods
 * share no mutable state of their own; what they work on is the file system.
 */
#include "inventra/ZTFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fundra/FKProcessShared.h"
#include "inventra/NVLLogging.h"
#include "inventra/ZTFileCopy.h"

namespace {

// Owns one descriptor and closes it on scope exit. Copying is disabled because two owners would
// close the same number twice, and the second close could hit an unrelated file opened in between.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Builds texts such as "open of /a/b failed: No such file or directory", with the errno value as
// the error's code.
FKErrorPtr posixError(int err, const std::string& what, const std::string& path) {
    return FKError::posix(err, what + " of " + path + " failed: " + strerror(err));
}

// Lets a caller record the error and leave in a single return statement. The errno value is taken
// as an argument, so it is read before the strings are built.
bool fail(FKErrorPtr* slot, int err, const std::string& what, const std::string& path) {
    return FKSetError(slot, posixError(err, what, path));
}

// The parent directory of path, opened (following links above the item), and the item's name.
struct ParentAndName {
    Fd parent;
    std::string name;
};

// Splits at the last slash: "/a/b/c" gives parent "/a/b" and name "c", and "/c" gives parent "/".
// A path with no slash, or with one at the end, fails with EINVAL. Callers read errno after a
// false result, and out must not already hold a descriptor, since the field is simply overwritten.
bool openParent(const std::string& path, ParentAndName& out) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) {
        errno = EINVAL;
        return false;
    }
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    out.parent.fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    out.name = path.substr(slash + 1);
    return out.parent.fd >= 0;
}

// What staging `url` as `name` into `stagingDir` works on: the item's parent (and its name) and
// the staging directory, opened without following a link in its place. False, with *error set,
// for a name that is not one path component or a directory that does not open.
bool openForStaging(const FKURLPtr& url, const std::string& name, const FKURLPtr& stagingDir,
                    ParentAndName& source, Fd& staging, FKErrorPtr* error) {
    // The name must create one new entry directly inside the staging directory. A slash would
    // reach into another directory, and "." and ".." pass the slash test but name directories that
    // already exist.
    if (!url || !stagingDir || name.empty() || name.find('/') != std::string::npos || name == "." ||
        name == "..") {
        return fail(error, EINVAL, "stage", url ? url->path() : "(null)");
    }
    if (!openParent(url->path(), source)) return fail(error, errno, "open", url->path());
    // O_NOFOLLOW covers only the last component of the path; links higher up are still followed.
    staging.fd =
        ::open(stagingDir->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging.fd < 0) return fail(error, errno, "open", stagingDir->path());
    return true;
}

std::vector<std::string> entriesOf(int dirFd, int* err) {
    std::vector<std::string> names;
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // the caller's stays open. Both share one read position, which is why dirFd should be freshly
    // opened: a second listing through it would start where the first ended.
    int copy = ::dup(dirFd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        *err = errno;
        if (copy >= 0) ::close(copy);
        return names;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    }
    *err = errno;
    ::closedir(dir);
    // Sorting makes the order independent of the file system. As the names are gathered first,
    // callers can delete or add entries while they go through them.
    std::sort(names.begin(), names.end());
    return names;
}

// Removes name below dirFd, never following links; 0 or errno.
int removeAt(int dirFd, const std::string& name, bool keepSelf) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        Fd dir(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0) return errno;
        int err = 0;
        // The listing runs once, before the first turn of the loop. If reading breaks off, the
        // names found so far are still removed, and the error is returned after the loop.
        for (const auto& child : entriesOf(dir.fd, &err)) {
            // Children are removed completely; keepSelf applies to the top item alone.
            if (int e = removeAt(dir.fd, child, false)) return e;
        }
        if (err) return err;
        if (keepSelf) return 0;
        return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    // Only a directory can be emptied and kept, so a file or link is refused and left untouched.
    if (keepSelf) return ENOTDIR;
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
}

// Gives name below dirFd and everything in it uid and gid; 0 or errno.
int chownTreeAt(int dirFd, const std::string& name, uid_t uid, gid_t gid, bool* foundLink) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // The flag is only ever raised, never cleared, so the caller has to start it at false. The top
    // item counts as well as its contents.
    if (S_ISLNK(st.st_mode) && foundLink) *foundLink = true;
    // For a link this changes the link's own owner, not that of its target.
    if (::fchownat(dirFd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return 0;
    // O_NOFOLLOW makes the open fail if a link has taken the directory's place since the fstatat
    // above.
    Fd dir(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return errno;
    int err = 0;
    for (const auto& child : entriesOf(dir.fd, &err)) {
        if (int e = chownTreeAt(dir.fd, child, uid, gid, foundLink)) return e;
    }
    return err;
}

// Copies srcName below srcDir to dstName below dstDir; 0 or errno.
int copyTreeAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
               bool clone, bool* foundLink) {
    struct stat st;
    if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode) && foundLink) *foundLink = true;
    if (!S_ISDIR(st.st_mode))
        return ZTCopyEntryAt(srcDir, srcName.c_str(), dstDir, dstName.c_str(), clone);
    Fd src(::openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (src.fd < 0) return errno;
    // Mode 0700 lets this process fill the directory and keeps others out meanwhile. An existing
    // destination fails with EEXIST, so two trees are not merged.
    if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) return errno;
    Fd dst(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dst.fd < 0) return errno;
    int err = 0;
    for (const auto& child : entriesOf(src.fd, &err)) {
        if (int e = copyTreeAt(src.fd, child, dst.fd, child, clone, foundLink)) return e;
    }
    if (err) return err;
    // Metadata comes after the children: a source mode without write permission could block
    // creating them, and each new entry would change the directory's modification time again.
    return ZTCopyMetadata(src.fd, dst.fd);
}

// Runs f(parent descriptor, name) for the item a URL names.
template <class F>
bool atParentOf(const FKURLPtr& url, const char* what, FKErrorPtr* error, F f) {
    if (!url) return fail(error, EINVAL, what, "(null)");
    // The parent descriptor closes when this function returns, so f must not keep it for later
    // use.
    ParentAndName at;
    if (!openParent(url->path(), at)) return fail(error, errno, "open", url->path());
    return f(at.parent.fd, at.name);
}

}  // namespace

std::shared_ptr<ZTFileManager> ZTFileManager::defaultManager() {
    // The reference is bound on the first call, and the language makes that initialization
    // thread-safe.
    static const auto& manager = FKMakeProcessShared<ZTFileManager>();
    return manager;
}

// Looks at the item itself, so a link whose target is gone still exists here.
bool ZTFileManager::itemExistsAtURL(const FKURLPtr& url, FKErrorPtr* error) const {
    struct stat st;
    if (!url) return fail(error, EINVAL, "lstat", "(null)");
    if (::lstat(url->path().c_str(), &st) != 0) return fail(error, errno, "lstat", url->path());
    return true;
}

bool ZTFileManager::itemDoesNotExistAtURL(const FKURLPtr& url) const {
    struct stat st;
    // Only ENOENT proves absence. With a null URL or a directory that may not be searched, this
    // and itemExistsAtURL both answer false, so neither is the negation of the other.
    return url && ::lstat(url->path().c_str(), &st) != 0 && errno == ENOENT;
}

bool ZTFileManager::itemIsFileAtURL(const FKURLPtr& url, FKErrorPtr* error) const {
    struct stat st;
    if (!url) return fail(error, EINVAL, "lstat", "(null)");
    if (::lstat(url->path().c_str(), &st) != 0) return fail(error, errno, "lstat", url->path());
    // A link to a regular file is refused too, because lstat describes the link.
    if (!S_ISREG(st.st_mode)) return fail(error, EINVAL, "file check", url->path());
    return true;
}

bool ZTFileManager::itemIsSymlinkAtURL(const FKURLPtr& url, FKErrorPtr* error) const {
    struct stat st;
    if (!url) return fail(error, EINVAL, "lstat", "(null)");
    if (::lstat(url->path().c_str(), &st) != 0) return fail(error, errno, "lstat", url->path());
    // False has two meanings: an existing item that is not a link leaves error alone, while a
    // failed lstat fills it in.
    return S_ISLNK(st.st_mode);
}

bool ZTFileManager::moveItemIfExistsAtURL(const FKURLPtr& from, const FKURLPtr& to,
                                          FKErrorPtr* error) const {
    if (!from || !to) return fail(error, EINVAL, "rename", "(null)");
    if (::rename(from->path().c_str(), to->path().c_str()) == 0) return true;
    // rename also reports ENOENT when the destination's parent is missing. Only a source that is
    // really absent counts as success.
    if (errno == ENOENT && itemDoesNotExistAtURL(from)) return true;
    return FKSetError(error, FKError::posix(errno, "rename of " + from->path() + " to " +
                                                       to->path() + " failed: " + strerror(errno)));
}

bool ZTFileManager::removeItemAtURL(const FKURLPtr& url, FKErrorPtr* error) const {
    return removeItemAtURL(url, false, error);
}

bool ZTFileManager::removeItemAtURL(const FKURLPtr& url, bool keepParent, FKErrorPtr* error) const {
    return atParentOf(url, "remove", error, [&](int dirFd, const std::string& name) {
        if (int err = removeAt(dirFd, name, keepParent))
            return fail(error, err, "remove", url->path());
        return true;
    });
}

bool ZTFileManager::createDirectoryAtURL(const FKURLPtr& url, bool intermediates, mode_t mode,
                                         int protectionClass, FKErrorPtr* error) const {
    if (!url) return fail(error, EINVAL, "mkdir", "(null)");
    const std::string& path = url->path();
    if (intermediates) {
        // Starts at 1 to pass over the leading slash. For "/a/b/c" it makes "/a" and "/a/b", and
        // the final mkdir below makes the last part with the requested mode.
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string prefix = path.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                return fail(error, errno, "mkdir", prefix);
            }
        }
    }
    // A directory that already exists counts as success and keeps its mode and attributes. A link
    // to a directory does not, since lstat sees the link. After a fresh creation the mode is set
    // again, because mkdir filters it through the umask.
    if (::mkdir(path.c_str(), mode) != 0) {
        struct stat st;
        if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(error, errno == EEXIST ? EEXIST : errno, "mkdir", path);
        }
        return true;
    }
    ::chmod(path.c_str(), mode);
    // A negative class means that no attribute is written; class 4 is stored as the text "4".
    if (protectionClass >= 0) {
        std::string value = std::to_string(protectionClass);
        ::lsetxattr(path.c_str(), "user.com.korvane.protection-class", value.data(), value.size(),
                    0);
    }
    return true;
}

bool ZTFileManager::setOwnerOfURL(const FKURLPtr& url, uid_t uid, gid_t gid,
                                  FKErrorPtr* error) const {
    if (!url) return fail(error, EINVAL, "lchown", "(null)");
    if (::lchown(url->path().c_str(), uid, gid) != 0)
        return fail(error, errno, "lchown", url->path());
    return true;
}

std::shared_ptr<std::vector<FKURLPtr>> ZTFileManager::urlsForItemsInDirectoryAtURL(
    const FKURLPtr& url, bool ignoringSymlinks, FKErrorPtr* error) const {
    auto urls = std::make_shared<std::vector<FKURLPtr>>();
    // The block never asks to stop, so the list is complete on success. An empty directory gives
    // an empty list, and a failure gives null instead of a partial one.
    FKErrorPtr e = enumerateURLsForItemsInDirectoryAtURL(url, ignoringSymlinks,
                                                         [&](const FKURLPtr& item, ZTFileKind) {
                                                             urls->push_back(item);
                                                             return true;
                                                         });
    if (e) {
        FKSetError(error, e);
        return nullptr;
    }
    return urls;
}

// Returns null on success, which includes an early stop by the block. The names are read before
// the first call, so entries added later are not reported.
FKErrorPtr ZTFileManager::enumerateURLsForItemsInDirectoryAtURL(
    const FKURLPtr& url, bool ignoreSymlinks,
    const std::function<bool(const FKURLPtr&, ZTFileKind)>& block) const {
    if (!url) return posixError(EINVAL, "opendir", "(null)");
    // A link given as the directory itself is followed; ignoreSymlinks concerns only its entries.
    Fd dir(::open(url->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return posixError(errno, "opendir", url->path());
    int err = 0;
    std::vector<std::string> names = entriesOf(dir.fd, &err);
    if (err) return posixError(err, "readdir", url->path());
    for (const auto& name : names) {
        struct stat st;
        // An entry that vanished after the listing is skipped and does not fail the whole run.
        if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ZTFileKind kind = S_ISREG(st.st_mode)   ? ZTFileKind::Regular
                          : S_ISDIR(st.st_mode) ? ZTFileKind::Directory
                          : S_ISLNK(st.st_mode) ? ZTFileKind::Symlink
                                                : ZTFileKind::Other;
        if (ignoreSymlinks && kind == ZTFileKind::Symlink) continue;
        if (!block(url->URLByAppendingPathComponent(name, kind == ZTFileKind::Directory), kind)) {
            break;
        }
    }
    return nullptr;
}

void ZTFileManager::logAccessPermissionsForURL(const FKURLPtr& url) const {
    // Goes through the item and the directories above it, since access depends on each of them. A
    // failed lstat is logged, and the walk goes on.
    for (const auto& item : ZT_allAccessURLs(url)) {
        struct stat st;
        if (::lstat(item->path().c_str(), &st) == 0) {
            NVLLog(5, "logAccessPermissionsForURL", "%s: %u/%u 0%o", item->path(),
                   unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode & 07777));
        } else {
            NVLLog(5, "logAccessPermissionsForURL", "%s: lstat failed: %s", item->path(),
                   strerror(errno));
        }
    }
}

FKURLPtr ZTFileManager::createTemporaryDirectoryInDirectoryURL(const FKURLPtr& directory,
                                                               FKErrorPtr* error) const {
    if (!directory) {
        fail(error, EINVAL, "mkdtemp", "(null)");
        return nullptr;
    }
    std::string pattern = directory->path() + "/temp.XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards pattern holds the path of the new
    // directory, which only its owner can access.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail(error, errno, "mkdtemp", pattern);
        return nullptr;
    }
    return FKURL::fileURLWithPath(pattern, true);
}

bool ZTFileManager::stageURL(const FKURLPtr& url, const std::string& name,
                             const FKURLPtr& stagingDir, int stagingMode, uid_t uid, gid_t gid,
                             bool* hasSymlink, FKErrorPtr* error) const {
    ParentAndName source;
    Fd staging;
    if (!openForStaging(url, name, stagingDir, source, staging, error)) return false;
    bool link = false;
    // Only mode 2 asks for cloning. Where the file system cannot clone, the data is copied as
    // usual.
    if (int err =
            copyTreeAt(source.parent.fd, source.name, staging.fd, name, stagingMode == 2, &link)) {
        // The flag is also reported on failure, where it covers only the items reached before the
        // error.
        if (hasSymlink) *hasSymlink = link;
        removeAt(staging.fd, name, false);
        return fail(error, err, "copy", url->path());
    }
    if (hasSymlink) *hasSymlink = link;
    // The copy tries to carry over the source's owners, so the requested ones are set in a second
    // walk. Links were already noted during the copy, hence the null argument.
    if (int err = chownTreeAt(staging.fd, name, uid, gid, nullptr)) {
        return fail(error, err, "lchown", stagingDir->path() + "/" + name);
    }
    return true;
}

bool ZTFileManager::stageURLByMoving(const FKURLPtr& url, const std::string& name,
                                     const FKURLPtr& stagingDir, uid_t uid, gid_t gid, int, bool,
                                     bool* hasSymlink, FKErrorPtr* error) const {
    ParentAndName source;
    Fd staging;
    if (!openForStaging(url, name, stagingDir, source, staging, error)) return false;
    // RENAME_NOREPLACE makes an existing staged item an error where a plain rename could replace
    // it.
    if (::renameat2(source.parent.fd, source.name.c_str(), staging.fd, name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        // A rename cannot cross file systems, and only that case falls back to copying. Any other
        // error is final.
        if (errno != EXDEV) return fail(error, errno, "rename", url->path());
        if (int err = copyTreeAt(source.parent.fd, source.name, staging.fd, name, false, nullptr)) {
            removeAt(staging.fd, name, false);
            return fail(error, err, "copy", url->path());
        }
        // The source goes only after the copy is complete, so a failed copy leaves it whole.
        removeAt(source.parent.fd, source.name, false);
    }
    // A rename does not visit the contents, so links are looked for during the ownership walk,
    // which runs on both paths.
    bool link = false;
    int err = chownTreeAt(staging.fd, name, uid, gid, &link);
    if (hasSymlink) *hasSymlink = link;
    if (err) return fail(error, err, "lchown", stagingDir->path() + "/" + name);
    return true;
}

// Resolves the links in both paths and answers only if the item lies strictly below parent. Both
// must exist, or realpath fails and the result is null.
FKURLPtr ZTFileManager::realPathForURL(const FKURLPtr& url, const FKURLPtr& parent) const {
    if (!url || !parent) return nullptr;
    char resolved[PATH_MAX], parentResolved[PATH_MAX];
    if (!::realpath(url->path().c_str(), resolved) ||
        !::realpath(parent->path().c_str(), parentResolved)) {
        return nullptr;
    }
    std::string child = resolved, base = parentResolved;
    // The added slash makes the match end at a component: with base "/a/b/", "/a/b/c" passes but
    // "/a/bc" does not, and "/a/b" itself is too short. The root already ends in a slash.
    if (base != "/") base += "/";
    if (child.size() <= base.size() || child.compare(0, base.size(), base) != 0) return nullptr;
    return FKURL::fileURLWithPath(child, url->hasDirectoryPath());
}

bool ZTFileManager::standardizeOwnershipAtURL(const FKURLPtr& url, uid_t uid, gid_t gid, bool, bool,
                                              bool* foundSymlink, FKErrorPtr* error) const {
    return atParentOf(url, "lchown", error, [&](int dirFd, const std::string& name) {
        // The flag is raised when a link is found and otherwise left as it was, so the caller sets
        // it to false first.
        if (int err = chownTreeAt(dirFd, name, uid, gid, foundSymlink)) {
            return fail(error, err, "lchown", url->path());
        }
        return true;
    });
}

bool ZTFileManager::secureRenameFromSourceURL(const FKURLPtr& source, const FKURLPtr& destination,
                                              int, FKErrorPtr* error) const {
    // Opens the destination's parent, and the overload below opens the source's, so both
    // directories are held open during the rename.
    return atParentOf(destination, "rename", error, [&](int dirFd, const std::string& name) {
        return secureRenameFromSourceURL(source, dirFd, name, error);
    });
}

bool ZTFileManager::secureRenameFromSourceURL(const FKURLPtr& source, int destinationDirFd,
                                              const std::string& name, FKErrorPtr* error) const {
    return atParentOf(source, "rename", error, [&](int fromFd, const std::string& fromName) {
        // Fails if the destination name is taken. Unlike stageURLByMoving, it has no copy
        // fallback, so a move to another file system fails with EXDEV.
        if (::renameat2(fromFd, fromName.c_str(), destinationDirFd, name.c_str(),
                        RENAME_NOREPLACE) != 0) {
            return fail(error, errno, "rename", source->path());
        }
        return true;
    });
}

bool ZTFileManager::copyItemAtURL(const FKURLPtr& source, const FKURLPtr& destination,
                                  FKErrorPtr* error) const {
    // The destination's parent stays open while the overload below opens the source's and copies
    // the tree.
    return atParentOf(destination, "copy", error, [&](int dirFd, const std::string& name) {
        return copyItemAtURL(source, dirFd, name, error);
    });
}

bool ZTFileManager::copyItemAtURL(const FKURLPtr& source, int destinationDirFd,
                                  const std::string& name, FKErrorPtr* error) const {
    return atParentOf(source, "copy", error, [&](int fromFd, const std::string& fromName) {
        // Copies without cloning and does not report links; they are recreated as links.
        if (int err = copyTreeAt(fromFd, fromName, destinationDirFd, name, false, nullptr)) {
            removeAt(destinationDirFd, name, false);
            return fail(error, err, "copy", source->path());
        }
        return true;
    });
}

std::vector<FKURLPtr> ZT_allAccessURLs(const FKURLPtr& url) {
    std::vector<FKURLPtr> out;
    for (FKURLPtr u = url; u; u = u->URLByDeletingLastPathComponent()) {
        // Added before the test, so the final "/" or "." is part of the result. A null URL gives
        // an empty list.
        out.push_back(u);
        if (u->path() == "/" || u->path() == ".") break;
    }
    return out;
}
