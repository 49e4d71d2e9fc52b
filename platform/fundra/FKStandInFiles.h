// Small file helpers for the stand-ins of platform frameworks: reading a bounded fixture file and
// appending one line to a journal file or reading its lines, from any thread or process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file's whole text, or nothing when it is missing, unreadable or larger than maxSize.
std::optional<std::string> FKReadFileUpTo(const std::string& path, size_t maxSize);

// Appends `line` and a newline to the file in one write (O_APPEND, so writers of several
// processes do not interleave), making its directory when missing; a new file gets `mode`, and
// without `followLink` a link at `path` is refused. False when it could not.
bool FKAppendLine(const std::string& path, std::string_view line, mode_t mode = 0644,
                  bool followLink = true);

// The file's lines without their newlines (none when it is missing or unreadable).
std::vector<std::string> FKReadLines(const std::string& path);
