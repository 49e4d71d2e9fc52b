/*
 * Gives single threads their own user, group and supplementary groups by calling the kernel
 * directly, since the C library's wrappers would change every thread of the process. The identity
 * to return to is read once and kept, so both entry points fetch it before they alter anything.
 * Passing either NONE constant to pthread_setugid_np puts the thread back on it.
 */
#include "system/Identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "system/Accounts.h"

namespace {

// The process's identity, taken before any thread changes its own.
struct ProcessIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

const ProcessIdentity& processIdentity() {
    static const ProcessIdentity identity = [] {
        ProcessIdentity p;
        p.uid = ::geteuid();
        p.gid = ::getegid();
        int n = ::getgroups(0, nullptr);
        if (n > 0) {
            p.groups.resize(size_t(n));
            n = ::getgroups(n, p.groups.data());
            p.groups.resize(n > 0 ? size_t(n) : 0);
        }
        return p;
    }();
    return identity;
}

long threadSetgroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data());
}

}  // namespace

int pthread_setugid_np(uid_t uid, gid_t gid) {
    const ProcessIdentity& process = processIdentity();
    if (uid == KAUTH_UID_NONE || gid == KAUTH_GID_NONE) {
        // The uid first: back at the process's uid the thread may change its gid and groups.
        if (::syscall(SYS_setresuid, process.uid, process.uid, uid_t(-1)) != 0) return -1;
        if (::syscall(SYS_setresgid, process.gid, process.gid, gid_t(-1)) != 0) return -1;
        if (threadSetgroups(process.groups) != 0) return -1;
        return 0;
    }
    // The gid goes first, while the thread still has the old uid's right to change it. The -1
    // keeps the saved id, which permits the way back.
    if (::syscall(SYS_setresgid, gid, gid, gid_t(-1)) != 0) return -1;
    if (::syscall(SYS_setresuid, uid, uid, uid_t(-1)) != 0) {
        // Restoring the gid may overwrite errno, so the setresuid error is kept for the caller.
        int err = errno;
        ::syscall(SYS_setresgid, process.gid, process.gid, gid_t(-1));
        errno = err;
        return -1;
    }
    return 0;
}

int pthread_initgroups_np(const char* name, gid_t gid) {
    (void)processIdentity();  // taken before the thread's groups change
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // If 32 entries fail and count comes back as 40, the list grows to 40 for one retry.
    if (sys_getgrouplist(name, gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (sys_getgrouplist(name, gid, groups.data(), &count) < 0) {
            errno = ENOMEM;
            return -1;
        }
    }
    groups.resize(size_t(count));
    return threadSetgroups(groups) == 0 ? 0 : -1;
}
