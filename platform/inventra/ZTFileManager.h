// File operations of the installed-content library. Walks, removals, ownership changes and
// copies go through directory descriptors and never follow a symbolic link below the item
// named, so a link swapped in while they run redirects nothing. Failures are errors of the
// POSIX domain (code = errno).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"

// Kinds of directory entries handed to enumeration blocks.
enum class ZTFileKind { Regular, Directory, Symlink, Other };

class ZTFileManager {
  public:
    static std::shared_ptr<ZTFileManager> defaultManager();

    // False with the error when the item cannot be reached (a link counts as an item).
    bool itemExistsAtURL(const FKURLPtr& url, FKErrorPtr* error) const;
    bool itemExistsAtURL(const FKURLPtr& url) const { return itemExistsAtURL(url, nullptr); }
    // True only when the item is certainly missing (ENOENT).
    bool itemDoesNotExistAtURL(const FKURLPtr& url) const;
    // False with POSIX code 2 when missing, 22 when something other than a file is there.
    bool itemIsFileAtURL(const FKURLPtr& url, FKErrorPtr* error) const;
    bool itemIsSymlinkAtURL(const FKURLPtr& url, FKErrorPtr* error) const;

    // Renames; a missing source counts as success.
    bool moveItemIfExistsAtURL(const FKURLPtr& from, const FKURLPtr& to, FKErrorPtr* error) const;
    // Removes the item (links are removed, not followed); with keepParent a directory keeps
    // itself and loses its contents.
    bool removeItemAtURL(const FKURLPtr& url, FKErrorPtr* error) const;
    bool removeItemAtURL(const FKURLPtr& url, bool keepParent, FKErrorPtr* error) const;
    // An existing directory counts as success. The protection class (-1 for none) is kept as
    // the extended attribute "user.com.korvane.protection-class".
    bool createDirectoryAtURL(const FKURLPtr& url, bool withIntermediateDirectories, mode_t mode,
                              int protectionClass, FKErrorPtr* error) const;
    bool setOwnerOfURL(const FKURLPtr& url, uid_t uid, gid_t gid, FKErrorPtr* error) const;
    // The entries of a directory, sorted; links left out when asked.
    std::shared_ptr<std::vector<FKURLPtr>> urlsForItemsInDirectoryAtURL(const FKURLPtr& url,
                                                                        bool ignoringSymlinks,
                                                                        FKErrorPtr* error) const;
    // Calls the block with each entry (links left out when asked) until it answers false.
    FKErrorPtr enumerateURLsForItemsInDirectoryAtURL(
        const FKURLPtr& url, bool ignoreSymlinks,
        const std::function<bool(const FKURLPtr&, ZTFileKind)>& block) const;
    // Writes owner, group and mode of the path and each of its parents to the log.
    void logAccessPermissionsForURL(const FKURLPtr& url) const;

    // A new uniquely named directory (mode 0700) inside the directory.
    FKURLPtr createTemporaryDirectoryInDirectoryURL(const FKURLPtr& directory,
                                                    FKErrorPtr* error) const;
    // Copies the item into stagingDir/name (mode 0 copies, mode 2 clones file data where the
    // file system can), links kept as links, and gives the copy uid and gid.
    bool stageURL(const FKURLPtr& url, const std::string& name, const FKURLPtr& stagingDir,
                  int stagingMode, uid_t uid, gid_t gid, bool* hasSymlink, FKErrorPtr* error) const;
    // The same by moving the item (a copy and removal across volumes).
    bool stageURLByMoving(const FKURLPtr& url, const std::string& name, const FKURLPtr& stagingDir,
                          uid_t uid, gid_t gid, int dataProtectionClass, bool breakHardlinks,
                          bool* hasSymlink, FKErrorPtr* error) const;
    // The resolved path of url when it lies strictly inside parent, else nothing.
    FKURLPtr realPathForURL(const FKURLPtr& url, const FKURLPtr& parent) const;
    // Gives every item of the tree uid and gid (links themselves, never their targets).
    bool standardizeOwnershipAtURL(const FKURLPtr& url, uid_t uid, gid_t gid, bool removeACLs,
                                   bool setProtectionClass, bool* foundSymlink,
                                   FKErrorPtr* error) const;
    // Renames without replacing anything at the destination (EEXIST when something is there).
    bool secureRenameFromSourceURL(const FKURLPtr& source, const FKURLPtr& destination,
                                   int destinationStatus, FKErrorPtr* error) const;
    // The same into `name` below an open directory.
    bool secureRenameFromSourceURL(const FKURLPtr& source, int destinationDirFd,
                                   const std::string& name, FKErrorPtr* error) const;
    // Copies the tree (owner, mode, times and extended attributes kept; links as links).
    bool copyItemAtURL(const FKURLPtr& source, const FKURLPtr& destination,
                       FKErrorPtr* error) const;
    bool copyItemAtURL(const FKURLPtr& source, int destinationDirFd, const std::string& name,
                       FKErrorPtr* error) const;
};

// The URL itself followed by each of its parents up to the root.
std::vector<FKURLPtr> ZT_allAccessURLs(const FKURLPtr& url);
