// The per-user directory suffix: gives the process private temporary and cache directories
// "<root>/var/folders/<uid>/<suffix>/T" and ".../C" (created 0700); TMPDIR names the first.
#pragma once

#include <string>

// True on success; false with errno set (EINVAL for a suffix that is empty, holds "/" or is
// "." or "..").
bool _set_user_dir_suffix(const char* suffix);
// The temporary directory of the current suffix (with a trailing "/"), or "" when none is set.
std::string SystemUserTemporaryDirectory();
std::string SystemUserCacheDirectory();
