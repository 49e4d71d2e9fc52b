/*
 * Looks up accounts and switches the calling thread between the helper's root identity and that of
 * a user. Callers assume an identity by name, by ids or as the mobile account, do their work, then
 * restore on the same thread, because the override belongs to the thread and not the process. The
 * name and mobile variants only resolve ids and pass them to ZTAssumeIdentity, which does the
 * switching. Lookup failures come back as false, but a missing mobile account or a failed restore
 * ends the process.
 */
#include "ZTIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZTError.h"
#include "libproc/ProcessPath.h"
#include "system/Accounts.h"
#include "system/Identity.h"

namespace {

// The real ids of the calling thread (glibc's getuid answers for the thread on Linux).
void threadRealIds(uid_t* uid, gid_t* gid) {
    // getresuid fills real, effective and saved ids together, so all three need storage although
    // only the real one is handed back.
    uid_t r, e, s;
    gid_t rg, eg, sg;
    ::syscall(SYS_getresuid, &r, &e, &s);
    ::syscall(SYS_getresgid, &rg, &eg, &sg);
    *uid = r;
    *gid = rg;
}

}  // namespace

// Returns the last path component: for "/usr/bin/foo" the last slash is at index 8, so the result
// is "foo". A path without a slash is returned whole, and a failed lookup gives a placeholder
// instead of an empty string.
std::string ZTCopyProcessNameForPid(pid_t pid) {
    char path[4096];
    int length = proc_pidpath(pid, path, sizeof path);
    if (length <= 0) return "Unknown Process Name";
    std::string text(path, size_t(length));
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool ZTFetchInfoForUsername(const char* name, uid_t* uid, gid_t* gid, FKURLPtr* home) {
    long size = sys_getpw_r_size_max();
    if (size <= 0) {
        os_log_fault(ZTFaultLog(), "Failed to get home dir path size: %s", strerror(errno));
        return false;
    }
    // The strings in the passwd entry point into this buffer, so they are valid only until the
    // function returns.
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd entry, *result = nullptr;
    int err = sys_getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result);
    // The getpw*_r calls return their error number directly instead of through errno, hence err is
    // what gets formatted.
    if (err != 0) {
        os_log_fault(ZTFaultLog(), "getpwnam_r failed for user %s : %s", name, strerror(err));
        return false;
    }
    // A missing account is not an error to getpwnam_r: it returns 0 and leaves result null, so
    // this needs its own check before result is dereferenced.
    if (result == nullptr) {
        os_log_fault(ZTFaultLog(), "getpwnam_r succeeded but no user was found with name %s", name);
        return false;
    }
    // Outputs are written only after every check has passed, so on failure the caller's variables
    // keep their old values. Each may be null if unwanted.
    if (uid) *uid = result->pw_uid;
    if (gid) *gid = result->pw_gid;
    if (home) *home = FKURL::fileURLWithPath(result->pw_dir, true);
    return true;
}

bool ZTFetchInfoForUID(uid_t uid, std::string* name, gid_t* gid, FKURLPtr* home,
                       FKErrorPtr* error) {
    long size = sys_getpw_r_size_max();
    if (size <= 0) {
        return FKSetError(error,
                          ZTCreateError(FKPOSIXErrorDomain, errno, nullptr, nullptr,
                                        "Failed to get home dir path size: %s", strerror(errno)));
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd entry, *result = nullptr;
    int err = sys_getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (err != 0) {
        return FKSetError(
            error, ZTCreateError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                                 "getpwuid_r failed for uid %d : %s", int(uid), strerror(err)));
    }
    if (result == nullptr) {
        // Code 2 is ENOENT, the same code ZTAssumeIdentityOfUsername reports for an unknown name.
        return FKSetError(error, ZTCreateError(FKPOSIXErrorDomain, 2, nullptr, nullptr,
                                               "getpwuid_r succeeded but no user was found with "
                                               "uid %d",
                                               int(uid)));
    }
    if (name) *name = result->pw_name;
    if (gid) *gid = result->pw_gid;
    if (home) *home = FKURL::fileURLWithPath(result->pw_dir, true);
    return true;
}

// The lookup runs once per process and later calls reuse the cached ids. call_once also makes
// concurrent first callers wait until both ids are set.
void ZTGetCurrentMobileUserInfo(uid_t* uid, gid_t* gid) {
    static uid_t mobileUid = 0;
    static gid_t mobileGid = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!ZTFetchInfoForUsername("mobile", &mobileUid, &mobileGid, nullptr)) {
            // The account belongs to the system image; nothing here works without it.
            ::_exit(1);
        }
    });
    if (uid) *uid = mobileUid;
    if (gid) *gid = mobileGid;
}

bool ZTAssumeIdentity(uid_t uid, gid_t gid, FKErrorPtr* error) {
    // This is only reported; the switch still goes ahead with 0/0.
    if (uid == 0 && gid == 0) {
        os_log_fault(ZTFaultLog(),
                     "%s: Attempting to assume an identity of 0/0, which should be the default "
                     "for the helper service",
                     __func__);
        ZTLogError(
            "Attempting to assume an identity of 0/0, which should be the default for the "
            "helper service");
    }
    std::string name;
    // The name is needed because the group setup below takes an account name, not a uid. A uid
    // with no account therefore fails here, before the thread has changed at all.
    if (!ZTFetchInfoForUID(uid, &name, nullptr, nullptr, error)) return false;
    // Groups go first: once the thread's uid is not 0 it may not change them.
    if (pthread_initgroups_np(name.c_str(), gid) != 0) {
        int err = errno;
        return FKSetError(
            error, ZTCreateAndLogError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                                       "SYS_initgroups failed; error %d (%s)", err, strerror(err)));
    }
    if (pthread_setugid_np(uid, gid) != 0) {
        // errno is saved first because the revert on the next line may overwrite it. Passing the
        // NONE ids drops any per-thread override, so a failed switch does not leave the thread on
        // an assumed identity.
        int err = errno;
        pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
        return FKSetError(error, ZTCreateAndLogError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                                                     "pthread_setugid_np failed for uid %d gid "
                                                     "%d; error %d (%s)",
                                                     int(uid), int(gid), err, strerror(err)));
    }
    return true;
}

bool ZTAssumeIdentityOfUsername(const char* name, FKErrorPtr* error) {
    uid_t uid;
    gid_t gid;
    // The lookup reports failure only as false, so every cause reaches the caller as ENOENT; the
    // detail is in the fault log.
    if (!ZTFetchInfoForUsername(name, &uid, &gid, nullptr)) {
        return FKSetError(error, ZTCreateError(FKPOSIXErrorDomain, ENOENT, nullptr, nullptr,
                                               "No account named %s", name));
    }
    return ZTAssumeIdentity(uid, gid, error);
}

bool ZTAssumeMobileIdentity(FKErrorPtr* error) {
    uid_t uid;
    gid_t gid;
    ZTGetCurrentMobileUserInfo(&uid, &gid);
    return ZTAssumeIdentity(uid, gid, error);
}

void ZTRestoreIdentity() {
    uid_t uid, gid;
    // The ids are read before the revert because they serve both the check below and the message
    // if reverting fails.
    threadRealIds(&uid, &gid);
    // Real ids of 0/0 mean no other identity is in force. That is logged, and the revert is still
    // attempted.
    if (uid == 0 && gid == 0) {
        os_log_fault(ZTFaultLog(),
                     "%s: Attempting to restore an identity without having first assumed an "
                     "identity",
                     __func__);
        ZTLogError("Attempting to restore an identity without having first assumed an identity");
    }
    // Carrying on after a failed revert would run later work on this thread under the wrong user,
    // so the process aborts instead of returning an error.
    if (pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE) != 0) {
        int err = errno;
        os_log_fault(ZTFaultLog(),
                     "pthread_setugid_np failed to restore root privs from %u/%u; error %d (%s); "
                     "aborting because this thread is in a bad state.",
                     unsigned(uid), unsigned(gid), err, strerror(err));
        abort();
    }
}
