// Copies of files and links relative to directory descriptors that follow no symbolic link:
// data, owner, mode, access and modification times and extended attributes.
#pragma once

#include <string>

// Copies the regular file or symbolic link `srcName` below `srcDir` to a new `dstName` below
// `dstDir` (which must not exist). A link is copied as a link. With `clone`, a regular file's
// data is cloned (FICLONE) when the file system can, else copied. Answers 0, or an errno value.
int ZTCopyEntryAt(int srcDir, const char* srcName, int dstDir, const char* dstName,
                  bool clone = false);
// Copies the metadata (owner, mode, times, extended attributes) of `src` to the open `dst`
// (descriptors of the same kind of item). Answers 0, or an errno value.
int ZTCopyMetadata(int src, int dst);
