// Binary patches in the "BSDIFF40" layout: a 32-byte header (magic, control length, diff
// length, new size; plain 64-bit little-endian numbers) and three bzip2 regions (control
// tuples, diff bytes, extra bytes). The engine reads and writes through callbacks with bounded
// buffers, so memory stays flat whatever the file sizes; on large files it can decompress the
// diff and extra regions ahead on threads of their own (see `prefetchFromSize`).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Stream tags passed to the callbacks.
enum ZTPatchStreamTag : int {
    kZTPatchOldFile = 1,
    kZTPatchNewFile = 2,
    kZTPatchHeader = 3,
    kZTPatchControl = 4,
    kZTPatchDiff = 5,
    kZTPatchExtra = 6,
};

// (stream tag, buffer, length, offset) -> bytes transferred, or -1.
using ZTPatchIO = std::function<ssize_t(int tag, void* buffer, size_t length, off_t offset)>;

// What the engine knows of its input and output beyond the callbacks.
struct ZTPatchLimits {
    std::optional<uint64_t> patchLength;     // a region may not start past it
    std::optional<uint64_t> outputCapacity;  // the new size may not pass it
    // From this new size on, the diff and extra regions are decompressed ahead on threads of
    // their own while the calling thread reads, adds and writes; the patch reader must then take
    // calls from several threads at once. Unset: everything runs on the calling thread.
    std::optional<uint64_t> prefetchFromSize;
};

bool patchFile(const ZTPatchIO& oldReader, const ZTPatchIO& patchReader, const ZTPatchIO& newWriter,
               const ZTPatchLimits& limits = {});

// Applies the patch file to the old file and writes the result to `outputFd` (left open).
// Neither input is followed when it is a symbolic link. 0 on success, -1 on failure.
int patch_file(const char* oldPath, const char* patchPath, int outputFd);
// The same with each path taken relative to a directory descriptor (AT_FDCWD for none).
int patch_file_at(int oldDirFd, const char* oldPath, int patchDirFd, const char* patchPath,
                  int outputFd);

// One compressed region of a patch, read through the patch reader.
struct ZTBZStream;
struct ZTBZStreamCloser {
    void operator()(ZTBZStream* stream) const;
};
using ZTBZStreamPtr = std::unique_ptr<ZTBZStream, ZTBZStreamCloser>;
ZTBZStreamPtr BZOpen(const ZTPatchIO& reader, int tag, off_t offset);
// Bytes read (fewer at the end of the region), or -1.
ssize_t BZRead(ZTBZStream* stream, void* buffer, size_t length);
