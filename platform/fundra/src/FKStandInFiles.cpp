/*
 * Small file helpers: a size-capped read, an append that issues a single write, and a line reader
 * that gives an empty list when the file cannot be opened.
 */
#include "fundra/FKStandInFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

std::optional<std::string> FKReadFileUpTo(const std::string& path, size_t maxSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte beyond the limit is requested so that an oversized file shows itself: with maxSize
    // 10, getting 11 bytes means too long.
    std::string text(maxSize + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.size() > maxSize) return std::nullopt;
    return text;
}

bool FKAppendLine(const std::string& path, std::string_view line, mode_t mode, bool followLink) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    int fd =
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW), mode);
    if (fd < 0) return false;
    std::string text(line);
    text += '\n';
    // A short write counts as failure, though the part written stays in the file.
    const bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return whole;
}

std::vector<std::string> FKReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    return lines;
}
