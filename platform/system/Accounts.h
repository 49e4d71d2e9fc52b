// The account database: the device root's "/etc/passwd" and "/etc/group" first (so a test root
// can hold the accounts its programs look up), then the system's own database. Same contracts as
// getpwnam_r, getpwuid_r and getgrouplist.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

// The largest entry buffer a lookup may need (the system's maximum, at least 1024).
long sys_getpw_r_size_max();
int sys_getpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t size,
                   struct passwd** result);
int sys_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                   struct passwd** result);
// The groups of the account: `group` first, then every group that lists the name as a member.
// Answers -1 with *count set to the number needed when `groups` has too little room.
int sys_getgrouplist(const char* name, gid_t group, gid_t* groups, int* count);
