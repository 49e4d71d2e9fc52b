// Per-thread identity. Linux keeps credentials per thread, but glibc's setuid family changes
// every thread of the process; these calls use the raw system calls, so only the calling thread
// changes. Supplementary groups are set before the ids: once the thread's uid is no longer 0 it
// may not change its groups.
#pragma once

#include <sys/types.h>

// The value that returns the thread to the process's identity.
inline constexpr uid_t KAUTH_UID_NONE = uid_t(-101);
inline constexpr gid_t KAUTH_GID_NONE = gid_t(-101);

// Sets the calling thread's real and effective gid and uid (the saved ids stay, so the thread
// can return). KAUTH_UID_NONE / KAUTH_GID_NONE return it to the process's identity, groups
// included. 0 on success, else -1 with errno.
int pthread_setugid_np(uid_t uid, gid_t gid);
// Sets the calling thread's supplementary groups to those of the account (name, gid). 0 or -1
// with errno.
int pthread_initgroups_np(const char* name, gid_t gid);
