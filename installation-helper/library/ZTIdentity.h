// Identity helpers: account lookups, process names, and switching the calling thread (only
// that thread) to another user's identity and back.
#pragma once

#include <sys/types.h>

#include <string>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"

std::string ZTCopyProcessNameForPid(pid_t pid);
// Fills each slot given; false (slots untouched) after a fault line when there is no account.
bool ZTFetchInfoForUsername(const char* name, uid_t* uid, gid_t* gid, FKURLPtr* home);
bool ZTFetchInfoForUID(uid_t uid, std::string* name, gid_t* gid, FKURLPtr* home, FKErrorPtr* error);
// The account "mobile", looked up once; the process ends when it does not exist.
void ZTGetCurrentMobileUserInfo(uid_t* uid, gid_t* gid);
bool ZTAssumeIdentity(uid_t uid, gid_t gid, FKErrorPtr* error);
bool ZTAssumeIdentityOfUsername(const char* name, FKErrorPtr* error);
bool ZTAssumeMobileIdentity(FKErrorPtr* error);
// Returns the calling thread to the process's identity; the process ends when it cannot.
void ZTRestoreIdentity();
