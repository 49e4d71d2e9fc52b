#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::phrasio {

// Reads a whole file; false (and `text` empty) when it cannot be read or is larger than
// `maxSize` bytes. The room `text` already has is reused.
bool ReadFileToString(const std::string& path, std::string& text, uint64_t maxSize = UINT64_MAX);
// Reads the file at `path` (relative paths resolved against the open directory `directoryFd`, as
// openat does; AT_FDCWD: the working directory) whole into `room`, which keeps its size from
// file to file, so that reading file after file into it neither clears nor allocates: `content`
// is the file's bytes at the start of `room`. False (and `content` empty) when there is no file
// of at most `maxSize` bytes to read there. The file is asked for its status only when it turns
// out empty or at least as large as the room; a file that cannot be read at an offset (FIFO,
// socket, terminal) is refused without blocking.
bool ReadFileIntoRoom(int directoryFd, const char* path, uint64_t maxSize, std::string& room,
                      std::string_view& content);
// Lets go of room that a large file took.
void TrimReadRoom(std::string& room);
// The whole file, or empty text when it cannot be read.
std::string ReadFileToString(const std::string& path);
// Replaces the file with `text` (written to a temporary file beside it, then renamed). The
// temporary file is named "<name>.tmp-<process id>-<6 characters>".
bool WriteFileFromString(const std::string& path, const std::string& text);
// The same, but false without writing anything when `text` is larger than `maxSize` bytes (the
// most its reader loads), so that no file is written that could not be read back.
bool WriteFileFromString(const std::string& path, const std::string& text, uint64_t maxSize);
// Removes the temporary files of WriteFileFromString in `dir` whose process has ended (one
// killed while writing leaves its file behind); the number removed.
size_t RemoveStaleTemporaryFiles(const std::string& dir);
// The size in bytes, or -1 when the file does not exist or cannot be examined.
int64_t GetFileSize(const std::string& path);
// Removes a file; true when it is gone afterwards.
bool DeleteFile(const std::string& path);
// Creates the directory and any missing parents with `mode`; true when it exists afterwards.
bool CreateDir(const std::string& path, unsigned mode);

}  // namespace vesk::phrasio
