#include "phrasio/metadata/DirectoryHandle.h"

#include <fcntl.h>
#include <unistd.h>

namespace vesk::phrasio {

DirectoryHandle::DirectoryHandle(const std::string& path) : mPath(path) {
    while (mPath.size() > 1 && mPath.back() == '/') mPath.pop_back();
    // The root gains nothing: every path below it is looked up whole anyway.
    if (mPath.empty() || mPath == "/") return;
    mFd = ::open(mPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DirectoryHandle::~DirectoryHandle() {
    if (mFd >= 0) ::close(mFd);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)), mPath(std::move(other.mPath)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) ::close(mFd);
        mFd = std::exchange(other.mFd, -1);
        mPath = std::move(other.mPath);
    }
    return *this;
}

bool DirectoryHandle::Contains(const std::string& path) const {
    return mFd >= 0 && path.size() > mPath.size() + 1 && path[mPath.size()] == '/' &&
           path.compare(0, mPath.size(), mPath) == 0;
}

std::pair<int, const char*> DirectoryHandle::Locate(const std::string& path) const {
    // A rest that starts with "/" again is absolute, and openat then ignores the directory,
    // just as the whole path would be looked up.
    if (Contains(path)) return {mFd, path.c_str() + mPath.size() + 1};
    return {AT_FDCWD, path.c_str()};
}

}  // namespace vesk::phrasio
