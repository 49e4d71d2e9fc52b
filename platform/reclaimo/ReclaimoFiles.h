// Clearing and walking directories that hold entries other users made ("/tmp/", log
// directories). Both take platform paths (resolved below the device root), never follow a
// symbolic link (a link is removed or visited as itself; its target stays), stay on the file
// system of the starting directory and work with descriptor-relative calls only, so a rename or
// a planted link during the walk cannot send them elsewhere.
#pragma once

#include <functional>
#include <string>

// Empties the directory; the directory itself stays. With flag 0 everything inside goes; with
// flag 1 the directories directly inside stay (emptied), so services that log into their own
// sub-directory keep it.
void nuke_dir(const char* path, int flag);

// One entry of a walk.
struct ReclaimoDirectoryEntry {
    bool isDirectory = false;    // a real directory (never a link to one)
    bool descend = false;        // set by the visitor: walk into this directory too
    int parentFd = -1;           // the directory holding the entry, for descriptor-relative calls
    const char* name = nullptr;  // the entry's name within parentFd
};

// Calls visitor with each entry's platform path and record, depth first, walking into a
// directory only when the visitor sets its `descend` flag; stops when the visitor answers false.
void traverse_directory(
    const char* path,
    const std::function<bool(const std::string& path, ReclaimoDirectoryEntry& entry)>& visitor);
