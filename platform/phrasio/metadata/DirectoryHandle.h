#pragma once

#include <string>
#include <utility>

namespace vesk::phrasio {

// An open directory, through which the files below its path are opened with a shorter lookup
// than their whole path takes. Move-only; closes the directory when destroyed.
class DirectoryHandle {
  public:
    DirectoryHandle() = default;
    // Opens the directory at `path`; a handle that could not open it locates nothing.
    explicit DirectoryHandle(const std::string& path);
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    bool IsOpen() const { return mFd >= 0; }

    // True when `path` is spelled as this directory's path, "/" and more.
    bool Contains(const std::string& path) const;

    // The directory descriptor and path to open `path` with (openat): this directory and the
    // rest of `path` when it Contains `path`, else AT_FDCWD and `path` itself. The text points
    // into `path`, and lives as long as it does.
    std::pair<int, const char*> Locate(const std::string& path) const;

  private:
    int mFd = -1;
    std::string mPath;
};

}  // namespace vesk::phrasio
