// What tells one version of a file from another without reading it: its device, inode, size and
// modification time, or that it is missing. Equal signatures mean the file was left as it was
// (a replacement gives a new inode, a write a new time). The status change time is kept too, for
// callers that also count a change of the file's status (owner, mode, links) or a write that kept
// its modification time (`sameIncludingChangeTime`).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct FKFileSignature {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    int64_t ctimeSec = 0, ctimeNsec = 0;

    // The change time aside.
    bool operator==(const FKFileSignature& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
    }
    bool sameIncludingChangeTime(const FKFileSignature& o) const {
        return *this == o && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
    }

    static FKFileSignature of(const struct stat& st) {
        FKFileSignature s;
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtimeSec = st.st_mtim.tv_sec;
        s.mtimeNsec = st.st_mtim.tv_nsec;
        s.ctimeSec = st.st_ctim.tv_sec;
        s.ctimeNsec = st.st_ctim.tv_nsec;
        return s;
    }
    // The file at `path` now; a missing file's signature when it cannot be looked at.
    static FKFileSignature ofPath(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? of(st) : FKFileSignature{};
    }
};
