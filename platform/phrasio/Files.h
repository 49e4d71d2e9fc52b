#pragma once

#include <cstdint>
#include <string>

namespace vesk::phrasio {

// Reads a whole file; false (and `text` empty) when it cannot be read or is larger than
// `maxSize` bytes.
bool ReadFileToString(const std::string& path, std::string& text, uint64_t maxSize = UINT64_MAX);
// The whole file, or empty text when it cannot be read.
std::string ReadFileToString(const std::string& path);
// Replaces the file with `text` (written to a temporary file beside it, then renamed).
bool WriteFileFromString(const std::string& path, const std::string& text);
// The size in bytes, or -1 when the file does not exist or cannot be examined.
int64_t GetFileSize(const std::string& path);
// Removes a file; true when it is gone afterwards.
bool DeleteFile(const std::string& path);
// Creates the directory and any missing parents with `mode`; true when it exists afterwards.
bool CreateDir(const std::string& path, unsigned mode);

}  // namespace vesk::phrasio
