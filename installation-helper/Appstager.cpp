/*
 * Carries out the staging daemon's requests: it stages items into temporary directories under a
 * staging root, registers safe harbors, moves staged items to a client's destination and prepares
 * the daemon's own directories. Stages wait in one shared queue of limited width and safe harbors
 * on a workloop; the other operations run on the calling thread. Arguments arrive as untyped
 * FKValue objects and are checked before use, and failures travel as FKErrorPtr values. Where a
 * step must act as another user, the thread assumes that identity for the step alone and gives it
 * back before any clean-up.
 */
#include "Appstager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "FKString+AppstageAdditions.h"
#include "ZTError.h"
#include "ZTIdentity.h"
#include "ZTOperationGuard.h"
#include "ZTReplyOnce.h"
#include "ZTSafeHarborManager.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKSystemVersion.h"
#include "inventra/ZTDaemonConfiguration.h"
#include "inventra/ZTFileManager.h"
#include "system/Lock.h"
#include "system/Workloop.h"

const char* const kAppstagerAllowedEntitlement = "com.korvane.private.Appstager.allowed";
// Required of the peer by the operations that change files. runEntitledOperation checks it before
// an operation's body, and moveItemInStagingDirectory checks it directly.
const char* const kAppstagerInstallDaemonOpsEntitlement =
    "com.korvane.private.Appstager.InstallDaemonOpsEnabled";

namespace {

// Labels a stage both in the queue and in its ZTReplyOnce guard, so both name the public method
// although the work runs in _onQueue_stageItemAtURL.
constexpr const char* kStageName = "-[Appstager stageItemAtURL:options:completion:]";
constexpr const char* kSafeHarborName =
    "-[Appstager createSafeHarborWithIdentifier:forPersona:containerType:andMigrateDataFrom:"
    "completion:]";

std::shared_ptr<ZTFileManager> fileManager() {
    return ZTFileManager::defaultManager();
}
std::shared_ptr<ZTDaemonConfiguration> configuration() {
    return ZTDaemonConfiguration::sharedInstance();
}

// Fixes the domain for the whole class. info is optional; the failed existence check in staging is
// the one caller that passes it.
FKErrorPtr installerError(const char* routine, int line, int64_t code, FKErrorPtr underlying,
                          const std::string& description, const FKDictionary* info = nullptr) {
    return _CreateAndLogErrorV(routine, line, ZTInstallerErrorDomain, code, std::move(underlying),
                               info, &description);
}
// A macro and not a function, so that __LINE__ is the line of the failed check.
#define ZTInstallerError(code, underlying, ...) \
    installerError(ZT_ROUTINE, __LINE__, (code), (underlying), ZTFormat(__VA_ARGS__))

// Restores the thread's identity when it leaves the scope with an identity assumed.
class IdentityScope {
  public:
    // The result is kept, so a failed attempt leaves nothing to restore. Call restore before a
    // second assume: the flag remembers one identity, and a failed second call would clear it
    // while the first was still in force.
    bool assume(uid_t uid, gid_t gid, FKErrorPtr* error) {
        assumed_ = ZTAssumeIdentity(uid, gid, error);
        return assumed_;
    }
    // Clearing the flag makes repeated calls harmless. Operations restore early, and the fail
    // handler and the destructor may then call this again.
    void restore() {
        if (assumed_) ZTRestoreIdentity();
        assumed_ = false;
    }
    ~IdentityScope() { restore(); }

  private:
    bool assumed_ = false;
};

os_unfair_lock gInterfaceLock = OS_UNFAIR_LOCK_INIT;
// Weak, so the interface is shared while somebody holds it and freed after the last holder lets
// go; the next request builds a new one. Guarded by gInterfaceLock.
std::weak_ptr<FKRelmInterface> gInterface;

// Created on first use and shared by all Appstager objects. A workloop runs its items one at a
// time, so safe harbor requests do not overlap.
dispatch_workloop_t safeHarborWorkloop() {
    static dispatch_workloop_t workloop;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string name = ZTFormat("com.korvane.Appstage.%s", kSafeHarborName);
        workloop = dispatch_workloop_create(name.c_str());
    });
    return workloop;
}

// The frame of an operation on the install-daemon right: the body runs, guarded, once the peer is
// found to hold the right; a peer without it, and an unexpected exception, end in `fail` with the
// error (the operation's clean-up and reply).
template <class Body, class Fail>
void runEntitledOperation(const Appstager& stager, const char* routine, Body&& body, Fail&& fail) {
    // fail is used twice: below for a missing right, and by ZTRunGuarded for an exception. It can
    // therefore run before the body has started or after it has stopped halfway, which is why
    // operations keep their temporary directory and identity outside the body, where fail can
    // reach them.
    ZTRunGuarded(
        routine,
        [&] {
            if (FKErrorPtr e =
                    stager._verifyBooleanEntitlement(kAppstagerInstallDaemonOpsEntitlement))
                return fail(e);
            body();
        },
        fail);
}

// A root the configuration cannot supply is skipped, so with neither root available the answer is
// false and the url is refused.
bool isStagingRootChild(const FKURLPtr& url) {
    auto config = configuration();
    for (const FKURLPtr& root :
         {config->stagingRootForSystemContent(), config->stagingRootForUserContent()}) {
        if (root && fileManager()->realPathForURL(url, root)) return true;
    }
    return false;
}

}  // namespace

// A value that holds something other than a url gives null, and callers take null to mean an
// invalid parameter.
FKURLPtr AppstagerURLFromValue(const FKValue& value) {
    return std::const_pointer_cast<const FKURL>(value.asObject<FKURL>());
}

std::shared_ptr<FKRelmInterface> AppstagerProtocolInterface() {
    // Held over both the look-up and the build, so that two threads asking at once cannot each
    // build an interface.
    std::lock_guard<os_unfair_lock> lock(gInterfaceLock);
    if (auto interface = gInterface.lock()) return interface;
    auto interface = FKRelmInterface::interfaceWithProtocol(AppstagerProtocol::protocol());
    const FKRelmClassList urls = {FKURLClassName};
    // The number is the argument's index, counted from 0, and the flag tells whether it belongs to
    // the reply. Index 0 is thus the url to stage in this call and the staged url handed back in
    // the next.
    interface->setClasses(urls, "stageItemAtURL:options:completion:", 0, false);
    interface->setClasses(urls, "stageItemAtURL:options:completion:", 0, true);
    // Index 3 is the url to migrate from, after identifier 0, persona 1 and container type 2. In
    // the move below, index 2 is the destination, after the root and the relative path.
    interface->setClasses(urls,
                          "createSafeHarborWithIdentifier:forPersona:containerType:"
                          "andMigrateDataFrom:completion:",
                          3, false);
    interface->setClasses(urls,
                          "moveItemInStagingDirectory:atRelativePath:toDestinationURL:onBehalfOf:"
                          "completion:",
                          2, false);
    gInterface = interface;
    return interface;
}

// ---- identity of the peer ----------------------------------------------------------------

FKErrorPtr Appstager::_verifyBooleanEntitlement(const std::string& entitlement) const {
    const char* zt_routine = "-[Appstager _verifyBooleanEntitlement:]";
    // The right is read from the connection, so without one there is nobody to ask and the answer
    // is an error. Null is returned only when the right is present and true.
    auto connection = relmConnection();
    if (!connection) return ZTInstallerError(4, nullptr, "Failed to get Relm connection");
    FKValue value = connection->valueForEntitlement(entitlement);
    if (value.isNone() || value.isNull()) {
        return ZTInstallerError(2, nullptr, "Client %@ does not have the required entitlement '%@'",
                                clientName(), entitlement);
    }
    // A value of another type, such as a string, is refused just like a false one.
    if (!value.isNumber() || !value.boolValue()) {
        return ZTInstallerError(2, nullptr,
                                "Client %@ has the entitlement '%@' but its value is FALSE",
                                clientName(), entitlement);
    }
    return nullptr;
}

// Serves log and error text. Decisions about rights rest on the entitlement value and not on this
// name.
std::string Appstager::clientName() const {
    auto connection = relmConnection();
    if (!connection) return "Unknown client";
    pid_t pid = connection->processIdentifier();
    return ZTFormat("%@ (pid %d)", ZTCopyProcessNameForPid(pid), int(pid));
}

std::shared_ptr<ZTLimitedConcurrencyQueue> Appstager::installAndStagingQueue() const {
    // Static, so the limit on simultaneous stages holds for the whole process and not for each
    // Appstager object. The width is read once, at the first stage.
    static std::shared_ptr<ZTLimitedConcurrencyQueue> queue;
    static std::once_flag once;
    std::call_once(once, [] {
        // A width of 0 would leave every stage unanswered.
        uint64_t width = std::max<uint64_t>(1, configuration()->nSimultaneousInstallations());
        queue = ZTLimitedConcurrencyQueue::initWithName(
            "com.korvane.Appstager.LimitedConcurrencyQueue", width);
    });
    return queue;
}

// ---- migration and per-user set-up ---------------------------------------------------------

namespace {

// Counts the entries below dirFd/name whose owner could not be changed (links themselves).
uint64_t changeOwnerAt(int dirFd, const std::string& name, const std::string& path, uid_t uid,
                       gid_t gid, dev_t device) {
    // The entry is looked up by name relative to its parent's open descriptor. path is kept
    // alongside for the messages and for listing the directory.
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ZTLogError("FTS returned error for %s : %s", path, strerror(errno));
        return 1;
    }
    // This counts errors met, not files left unchanged. A directory whose owner cannot be changed
    // and which then cannot be opened adds 2, while its contents add nothing because they are
    // never visited.
    uint64_t failures = 0;
    if (::fchownat(dirFd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
        ZTLogError("Failed to lchown %s : %s", path, strerror(errno));
        ++failures;
    }
    // A directory on another device than the starting point has its own owner changed but is not
    // entered, so the walk stays on one file system.
    if (!S_ISDIR(st.st_mode) || st.st_dev != device) return failures;
    // The entry may have been replaced since fstatat. O_NOFOLLOW and O_DIRECTORY make the open
    // fail if a link or a plain file now stands there, and that counts as a failure.
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ZTLogError("FTS returned error for %s : %s", path, strerror(errno));
        return failures + 1;
    }
    auto entries = fileManager()->urlsForItemsInDirectoryAtURL(FKURL::fileURLWithPath(path, true),
                                                               false, nullptr);
    if (!entries) {
        ZTLogError("FTS returned error for %s : %s", path, strerror(EACCES));
        ::close(fd);
        return failures + 1;
    }
    for (const auto& entry : *entries) {
        // Each level of the recursion keeps its directory's descriptor open until its children are
        // done, so the depth of the tree sets how many are open at once.
        failures += changeOwnerAt(fd, entry->lastPathComponent(), entry->path(), uid, gid, device);
    }
    ::close(fd);
    return failures;
}

}  // namespace

uint64_t Appstager::_changeOwnerTo(uid_t uid, const FKURLPtr& url) {
    struct stat st;
    // The walk needs an open parent to start from. For /var/data the last slash is at 4 and the
    // parent is /var; for /data it is at 0, where substr would give an empty string, hence the
    // separate case.
    size_t slash = url->path().rfind('/');
    std::string parent = slash == 0 ? "/" : url->path().substr(0, slash);
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // lstat supplies the device number that changeOwnerAt compares each directory with. Either
    // failure counts as one error, and the descriptor is closed if it was opened.
    if (fd < 0 || ::lstat(url->path().c_str(), &st) != 0) {
        ZTLogError("fts_open failed for %@ : %s", url->path(), strerror(errno));
        if (fd >= 0) ::close(fd);
        return 1;
    }
    // The group is the daemon's configured one, whatever uid the caller passes.
    uint64_t failures = changeOwnerAt(fd, url->lastPathComponent(), url->path(), uid,
                                      configuration()->gid(), st.st_dev);
    ::close(fd);
    return failures;
}

bool Appstager::_moveAndUpdateOwnershipFromURL(const FKURLPtr& from, const FKURLPtr& to,
                                               FKErrorPtr* error) {
    const char* zt_routine = "-[Appstager _moveAndUpdateOwnershipFromURL:toURL:withError:]";
    auto fm = fileManager();
    // What already stands at the new place wins: the call succeeds and leaves the old item
    // untouched. This lets the migration be run again after the data has moved.
    if (fm->itemExistsAtURL(to)) return true;
    ZTLogNotice("Probably the first upgrade to the new home directory structure. Moving %@ to %@",
                from->path(), to->path());
    FKErrorPtr moveError;
    // A missing source is no error here, so success does not tell whether anything was moved. The
    // second existence check does.
    if (!fm->moveItemIfExistsAtURL(from, to, &moveError)) {
        return FKSetError(error, ZTInstallerError(4, moveError,
                                                  "Failed to move data directory into appstaged's "
                                                  "home directory"));
    }
    if (!fm->itemExistsAtURL(to)) return true;  // nothing was there to move
    // The whole tree is handed to the daemon's user. A single failure fails the call, and the tree
    // is not moved back.
    uint64_t failures = _changeOwnerTo(configuration()->uid(), to);
    if (failures > 0) {
        return FKSetError(error,
                          ZTInstallerError(109, nullptr,
                                           "%llu errors changing ownership for appstaged "
                                           "at %@",
                                           static_cast<unsigned long long>(failures), to->path()));
    }
    return true;
}

// A failed write is only logged, so the migration's reply does not depend on the marker.
void Appstager::_writeMigrationFileToDiskAtURL(const FKURLPtr& url) {
    const char* zt_routine = "-[Appstager _writeMigrationFileToDiskAtURL:]";
    FKValue version =
        _BFCopySystemVersionDictionary().objectForKey(FKSystemVersionProductBuildVersionKey);
    FKDictionary marker;
    // A build version that is missing or not a string is recorded as Unknown, so the key is
    // present in any marker written.
    marker["ZTHMigrationVersionNumber"] =
        version.isString() ? version : FKValue(std::string("Unknown"));
    marker["ZTHMigrationTime"] = FKValue(FKDate::date().description());
    if (FKPropertyListWriteFile(url->path(), FKValue(marker), FKPropertyListFormat::XML)) {
        ZTLogNotice("Migration successfully completed. Writing file at %@", url->path());
    } else {
        ZTLogError("Failed to write migration file at %@ : %@", url->path(), std::string());
    }
}

void Appstager::migrateMobileContentWithCompletion(ErrorReply completion) {
    const char* zt_routine = "-[Appstager migrateMobileContentWithCompletion:]";
    ZTReplyOnce<FKErrorPtr> reply(std::move(completion), "migrateMobileContentWithCompletion:");
    runEntitledOperation(
        *this, zt_routine,
        [&] {
            auto config = configuration();
            auto fm = fileManager();
            FKErrorPtr lastError;
            // A failure here does not stop the migration of the logs. It is remembered in ok and
            // lastError and reported at the end.
            bool ok = _moveAndUpdateOwnershipFromURL(config->oldDataDirectoryPath(),
                                                     config->dataDirectory(), &lastError);
            FKErrorPtr listError;
            auto entries =
                fm->urlsForItemsInDirectoryAtURL(config->oldLoggingPath(), true, &listError);
            bool listingFailed = false;
            if (entries) {
                // Log files move one by one, so one failure does not keep the others back. If
                // several fail, the last error is the one replied.
                for (const auto& entry : *entries) {
                    FKErrorPtr e;
                    FKURLPtr to = config->logDirectory()->URLByAppendingPathComponent(
                        entry->lastPathComponent(), false);
                    if (!_moveAndUpdateOwnershipFromURL(entry, to, &e)) {
                        ok = false;
                        lastError = e;
                    }
                }
            } else if (!(listError && listError->domain() == FKPOSIXErrorDomain &&
                         listError->code() == ENOENT)) {
                // An old log directory that does not exist (ENOENT) leaves nothing to move and is
                // no failure. Any other listing error counts, and replaces an earlier error from
                // the data directory.
                listingFailed = true;
                lastError =
                    ZTInstallerError(109, listError, "Failed to get items for deletion: %@ : %@",
                                     config->oldLoggingPath()->path(), listError);
            }
            // Entries that failed to move are still in the old log directory, so it is removed
            // only if every step succeeded. Entries whose name already existed in the new
            // directory were not moved and go with it. The marker follows the same condition,
            // while the old archive directory is removed in either case.
            bool cleaned = ok && !listingFailed;
            if (cleaned) fm->removeItemAtURL(config->oldLoggingPath(), nullptr);
            fm->removeItemAtURL(config->oldArchiveDirectory(), nullptr);
            if (cleaned) {
                _writeMigrationFileToDiskAtURL(config->roleUserMigrationMarkerFilePath());
                reply(nullptr);
            } else {
                reply(lastError);
            }
        },
        [&](FKErrorPtr e) { reply(e); });
}

// Creates first and changes the owner second. If the second step fails, the new directory stays
// and the error goes back to the caller.
bool Appstager::_createDirectoryAndSetToDaemonOwnershipAt(const FKURLPtr& url, FKErrorPtr* error) {
    auto fm = fileManager();
    auto config = configuration();
    if (!fm->createDirectoryAtURL(url, false, 0755, 4, error)) return false;
    return fm->setOwnerOfURL(url, config->uid(), config->gid(), error);
}

void Appstager::wipeStagingRootAndSetUpPerUserDataDirWithCompletion(ErrorReply completion) {
    const char* zt_routine = "-[Appstager wipeStagingRootAndSetUpPerUserDataDirWithCompletion:]";
    ZTReplyOnce<FKErrorPtr> reply(std::move(completion),
                                  "wipeStagingRootAndSetUpPerUserDataDirWithCompletion:");
    // Declared outside the body so that the fail handler can restore it after an exception.
    IdentityScope identity;
    runEntitledOperation(
        *this, zt_routine,
        [&] {
            auto config = configuration();
            auto fm = fileManager();
            FKErrorPtr e;
            FKURLPtr systemRoot = config->stagingRootForSystemContent();
            // A failed purge is only logged, here and for the user root below, and the set-up goes
            // on.
            if (!fm->removeItemAtURL(systemRoot, true, &e)) {
                ZTLogError("Failed to remove staging directory at %@ : %@",
                           systemRoot ? systemRoot->path() : std::string(), e);
            }
            const uid_t uid = config->uid();
            const gid_t gid = config->gid();
            FKURLPtr dataDir = config->currentUserDataDirectory();
            FKURLPtr cachesDir = config->currentUserCachesDirectory();
            FKURLPtr userRoot = config->stagingRootForUserContent();
            // All three paths are needed from here on, so they are checked together before the
            // user's staging root is purged.
            if (!dataDir)
                return reply(
                    ZTInstallerError(4, nullptr, "Failed to get current user data directory"));
            if (!cachesDir)
                return reply(ZTInstallerError(4, nullptr, "Failed to get user caches directory"));
            if (!userRoot)
                return reply(
                    ZTInstallerError(4, nullptr, "Failed to get user content staging directory"));
            // e may still hold the error from the system root; without the reset it could show up
            // in the next message.
            e.reset();
            if (!fm->removeItemAtURL(userRoot, true, &e)) {
                ZTLogError("Failed to purge staging directory for user content at %@ : %@",
                           userRoot->path(), e);
            }
            // Each text takes the path and then the error, the order in which the loop passes
            // them.
            struct Step {
                FKURLPtr url;
                const char* text;
            };
            // The first failure ends the operation with its own error; directories made before it
            // stay.
            for (const Step& step :
                 {Step{cachesDir, "Failed to create user caches directory at %@ : %@"},
                  Step{userRoot, "Failed to create user content staging directory at %@ : %@"},
                  Step{dataDir, "Failed to create user data directory at %@ : %@"}}) {
                FKErrorPtr stepError;
                if (!_createDirectoryAndSetToDaemonOwnershipAt(step.url, &stepError)) {
                    return reply(
                        ZTInstallerError(4, stepError, step.text, step.url->path(), stepError));
                }
            }
            FKErrorPtr assumeError;
            // The question is whether the daemon's user can use the data directory, so the access
            // test has to run as that user. The directories were made before the switch, under the
            // process's own identity.
            if (!identity.assume(uid, gid, &assumeError)) {
                ZTLogError("Failed to assume identity of %s user: %@", "_appstaged", assumeError);
                return reply(assumeError);
            }
            if (::access(dataDir->path().c_str(), R_OK | W_OK | X_OK) == 0) {
                identity.restore();
                return reply(nullptr);
            }
            // Saved at once, because the access calls in the loop below overwrite errno.
            const int accessErrno = errno;
            FKURLPtr blocking;
            bool dataDirSearchable = false;
            // The loop takes this list as running from the data directory up through its parents
            // and looks for the first entry that can be traversed; the entry before it is the
            // obstacle. If /a/b/c and /a/b fail and /a passes at i = 2, blocking becomes chain[1],
            // which is /a/b.
            auto chain = ZT_allAccessURLs(dataDir);
            for (size_t i = 0; i < chain.size(); ++i) {
                if (::access(chain[i]->path().c_str(), X_OK) == 0) {
                    if (i == 0) {
                        dataDirSearchable = true;
                    } else {
                        blocking = chain[i - 1];
                    }
                    break;
                }
                // If not even the last entry can be traversed, that entry is itself the obstacle.
                if (i + 1 == chain.size()) blocking = chain[i];
            }
            // Given back before the diagnosis, which would otherwise be held up by the very
            // permissions it is meant to describe.
            identity.restore();
            fm->logAccessPermissionsForURL(dataDir);
            std::string text;
            struct stat st;
            if (blocking && !dataDirSearchable) {
                // The mask drops the file type and keeps the permission bits, so a directory with
                // mode 040700 is shown as 0700.
                if (::lstat(blocking->path().c_str(), &st) == 0) {
                    text = ZTFormat("User %s is unable to traverse past %@ %u/%u 0%o", "_appstaged",
                                    blocking->path(), unsigned(st.st_uid), unsigned(st.st_gid),
                                    unsigned(st.st_mode & 07777));
                } else {
                    text = ZTFormat(
                        "User %s is unable to traverse past %@ but lstat of that path "
                        "failed: %s",
                        "_appstaged", blocking->path(), strerror(errno));
                }
            } else {
                // Reached when the directory itself can be traversed, so read or write access is
                // what was missing. The errno saved from the first test gives the reason.
                text = ZTFormat(
                    "User %s does not have read/write but does have execute access to "
                    "%@ : %s",
                    "_appstaged", dataDir->path(), strerror(accessErrno));
            }
            // The unusable directory is reported in the log as a fault and an error, while the
            // caller still gets a reply without an error.
            os_log_fault(ZTFaultLog(), "%s", text);
            ZTLogError("%@", text);
            reply(nullptr);
        },
        [&](FKErrorPtr e) {
            identity.restore();
            reply(e);
        });
}

// ---- staging -----------------------------------------------------------------------------

void Appstager::stageItemAtURL(FKValue url, FKValue options, StageReply completion) {
    const char* zt_routine = "-[Appstager stageItemAtURL:options:completion:]";
    // Checked before queueing, because the path is the queue's identifier for the stage. The reply
    // guard is made only in the queued part, so this early answer tests completion itself.
    FKURLPtr item = AppstagerURLFromValue(url);
    if (!item) {
        FKErrorPtr e = ZTInstallerError(104, nullptr, "url parameter is not a valid url");
        if (completion) completion(FKValue(), false, e);
        return;
    }
    // Captured by the queued closure, which keeps this object alive until the stage has run.
    auto self = shared_from_this();
    installAndStagingQueue()->runAsyncForIdentifier(
        item->path(), kStageName, [self, item, options, completion] {
            self->_onQueue_stageItemAtURL(item, options, completion);
        });
}

void Appstager::_onQueue_stageItemAtURL(const FKURLPtr& url, const FKValue& options,
                                        const StageReply& completion) {
    const char* zt_routine = "-[Appstager _onQueue_stageItemAtURL:options:completion:]";
    ZTReplyOnce<FKValue, bool, FKErrorPtr> reply(completion, kStageName);
    FKURLPtr tempDir;
    // Used after a failed step and after an exception. Resetting tempDir makes a second call do
    // nothing, and a failed deletion is only logged so that the original error is the one replied.
    auto removeTemp = [&] {
        FKErrorPtr e;
        if (tempDir && !fileManager()->removeItemAtURL(tempDir, &e)) {
            ZTLogError("Failed to delete temp staging directory at %@ : %@", tempDir->path(), e);
        }
        tempDir.reset();
    };
    runEntitledOperation(
        *this, zt_routine,
        [&] {
            // Options may be left out altogether, but if present they must be a dictionary.
            if (!options.isNone() && !options.isDictionary()) {
                return reply(
                    FKValue(), false,
                    ZTInstallerError(104, nullptr, "options parameter is not a valid dictionary"));
            }
            FKValue cloneValue = options.objectForKey("PerformKVFSClone");
            // A missing key or a value that is not a number means no clone, without an error.
            const bool clone = cloneValue.isNumber() && cloneValue.boolValue();
            auto config = configuration();
            auto fm = fileManager();
            FKErrorPtr error;
            bool hasSymlink = false;
            FKURLPtr staged;
            // Called on the spot, so that each failed step can set error and return, and the
            // clean-up and the failure reply stand in one place below.
            [&] {
                // stageItemAtURL has already refused a null url; this covers a direct call.
                if (!url) {
                    error = ZTInstallerError(104, nullptr, "Input Path cannot be nil");
                    return;
                }
                FKErrorPtr e;
                if (!fm->itemExistsAtURL(url, &e)) {
                    // This error carries an entry beside its text, and the macro has no place for
                    // one, so installerError is called directly.
                    static const FKDictionary info = {
                        {"LegacyErrorString", FKValue("PackageInspectionFailed")}};
                    error = installerError(ZT_ROUTINE, __LINE__, 3, e,
                                           ZTFormat("Could not access item to be installed at %s",
                                                    url->fileSystemRepresentation()),
                                           &info);
                    return;
                }
                FKURLPtr root = config->stagingRootForSystemContent();
                tempDir = fm->createTemporaryDirectoryInDirectoryURL(root, &e);
                if (!tempDir) {
                    error = ZTInstallerError(105, e, "Failed to create temporary staging dir in %@",
                                             root ? root->path() : std::string());
                    return;
                }
                if (!fm->setOwnerOfURL(tempDir, config->uid(), config->gid(), &e)) {
                    error = ZTInstallerError(105, e,
                                             "Failed to chown temporary staging directory %@ to "
                                             "_appstaged/_appstaged",
                                             tempDir->path());
                    return;
                }
                const std::string name = url->lastPathComponent();
                // Built from the same name that stageURL receives, so it serves both the error
                // text and the url replied on success. hasDirectoryPath carries the directory form
                // of the source over.
                FKURLPtr target =
                    tempDir->URLByAppendingPathComponent(name, url->hasDirectoryPath());
                if (!fm->stageURL(url, name, tempDir, clone ? 2 : 0, config->uid(), config->gid(),
                                  &hasSymlink, &e)) {
                    error =
                        ZTInstallerError(107, e, "Failed to stage %@ to %@", url, target->path());
                    return;
                }
                staged = target;
            }();
            if (error) {
                // Removed before the reply, so the client hears of the failure when the partial
                // stage has already been dealt with. hasSymlink is still false if the failure came
                // before stageURL.
                removeTemp();
                return reply(FKValue(), hasSymlink, error);
            }
            // The temporary directory stays on success, because the item whose url is replied lies
            // inside it.
            reply(FKValue(staged), hasSymlink, nullptr);
        },
        [&](FKErrorPtr e) {
            removeTemp();
            reply(FKValue(), false, e);
        });
}

// ---- safe harbors ------------------------------------------------------------------------

void Appstager::createSafeHarborWithIdentifier(FKValue identifier, FKValue persona,
                                               FKValue containerType, FKValue incomingURL,
                                               ErrorReply completion) {
    auto self = shared_from_this();
    // The arguments are captured by copy because the block runs after this call may have returned,
    // and self keeps the object alive until then.
    dispatch_async(safeHarborWorkloop(), [=] {
        self->_onQueue_createSafeHarborWithIdentifier(identifier, persona, containerType,
                                                      incomingURL, completion);
    });
}

void Appstager::_onQueue_createSafeHarborWithIdentifier(const FKValue& identifier,
                                                        const FKValue& persona,
                                                        const FKValue& containerType,
                                                        const FKValue& incomingURL,
                                                        const ErrorReply& completion) {
    const char* zt_routine =
        "-[Appstager "
        "_onQueue_createSafeHarborWithIdentifier:forPersona:containerType:andMigrateDataFrom:"
        "completion:]";
    ZTReplyOnce<FKErrorPtr> reply(completion, kSafeHarborName);
    FKURLPtr tempDir;
    IdentityScope identity;
    auto removeTemp = [&] {
        if (tempDir) fileManager()->removeItemAtURL(tempDir, nullptr);
        tempDir.reset();
    };
    runEntitledOperation(
        *this, zt_routine,
        [&] {
            if (!identifier.isString()) {
                return reply(
                    ZTInstallerError(104, nullptr, "Identifier parameter was not a string"));
            }
            // The accepted range is 1 to 14. A value that is not a number is read as 0 and refused
            // with it; -1 is caught by the signed test and 15 by the upper bound.
            const uint64_t type =
                containerType.isNumber() ? containerType.unsignedIntegerValue() : 0;
            if (!containerType.isNumber() || containerType.integerValue() < 0 || type == 0 ||
                type > 14) {
                return reply(ZTInstallerError(104, nullptr,
                                              "Container type parameter did not correspond to a "
                                              "defined container content class."));
            }
            FKURLPtr incoming = AppstagerURLFromValue(incomingURL);
            if (!incoming) {
                return reply(
                    ZTInstallerError(104, nullptr, "incomingURL parameter is not a valid url"));
            }
            // Root moves the item and gives it to mobile: only staged content may be named.
            if (!isStagingRootChild(incoming)) {
                return reply(ZTInstallerError(
                    104, nullptr, "incomingURL %@ is not inside a staging root", incoming->path()));
            }
            // The persona is optional: anything but a string is passed on as an empty text and not
            // refused.
            const std::string personaText =
                persona.isString() ? *persona.asString() : std::string();
            uid_t mobileUid;
            gid_t mobileGid;
            // These are the current mobile user's ids, not the daemon's. They own the staged
            // content, and the harbor is registered under them.
            ZTGetCurrentMobileUserInfo(&mobileUid, &mobileGid);
            auto config = configuration();
            auto fm = fileManager();
            FKErrorPtr e;
            tempDir =
                fm->createTemporaryDirectoryInDirectoryURL(config->stagingRootForUserContent(), &e);
            if (!tempDir) return reply(e);
            FKErrorPtr result;
            [&] {
                // The manager below runs as the mobile user, so the directory holding its content
                // is handed over beforehand.
                if (!fm->setOwnerOfURL(tempDir, mobileUid, mobileGid, &e)) {
                    result = ZTInstallerError(105, e,
                                              "Failed to chown temporary staging directory %@ to "
                                              "mobile/mobile",
                                              tempDir->path());
                    return;
                }
                const std::string name = incoming->lastPathComponent();
                FKURLPtr staged = tempDir->URLByAppendingPathComponent(name, true);
                ZTLogNotice(
                    "Staging safe harbor content for identifier %@ persona %@ type %lu from "
                    "%@ to %@",
                    *identifier.asString(), personaText, static_cast<unsigned long>(type),
                    incoming->path(), staged->path());
                bool hasSymlink = false;
                // The item is moved, not copied. From here on it lies in the temporary directory,
                // and if a later step fails it is deleted with that directory and not put back.
                if (!fm->stageURLByMoving(incoming, name, tempDir, mobileUid, mobileGid, -1, false,
                                          &hasSymlink, &e)) {
                    result =
                        ZTInstallerError(4, e, "Failed to stage safe harbor content at %@ to %@",
                                         incoming->path(), tempDir->path());
                    return;
                }
                FKErrorPtr assumeError;
                // Assumed only now: the ownership change and the move above run with the process's
                // own rights, and only the registration runs as the mobile user.
                if (!identity.assume(mobileUid, mobileGid, &assumeError)) {
                    result = assumeError;
                    return;
                }
                FKErrorPtr managerError;
                if (!ZTSafeHarborManager::defaultManager()->fromZTH_createSafeHarborWithIdentifier(
                        *identifier.asString(), personaText, type, staged, hasSymlink,
                        &managerError)) {
                    ZTLogError("Register Safe Harbor failed: %@", managerError);
                    result = managerError;
                }
                // Reached whether or not the registration succeeded, so that the clean-up runs
                // under the identity that created the directory.
                identity.restore();
            }();
            // Also needed after success, to clear what is left of the temporary directory. A null
            // result then tells the client that the harbor was created.
            removeTemp();
            reply(result);
        },
        [&](FKErrorPtr e) {
            // The identity comes back first, since the directory was created under the process's
            // own.
            identity.restore();
            removeTemp();
            reply(e);
        });
}

// ---- moving out of a staging root ----------------------------------------------------------

namespace {

// Expects eight numbers and takes the uid from word 1 and the gid from word 2, counting from 0: a
// token starting 7, 501, 20 gives uid 501 and gid 20. Both outputs are written only on success.
bool parseAuditToken(const FKValue& token, uid_t* uid, gid_t* gid) {
    const FKArray* words = token.asArray();
    if (!words || words->size() != 8) return false;
    for (const auto& w : *words) {
        // Every word must fit in 32 bits. Without the upper bound the cast would cut the value
        // off, and 4294967296 would turn into uid 0.
        if (!w.isNumber() || w.integerValue() < 0 || w.unsignedIntegerValue() > 0xFFFFFFFFu) {
            return false;
        }
    }
    *uid = uid_t((*words)[1].unsignedIntegerValue());
    *gid = gid_t((*words)[2].unsignedIntegerValue());
    return true;
}

// The client's write access to the open directory, tested as the client on this thread.
FKErrorPtr verifyWriteAccess(int dirFd, int openErrno, const std::string& parentPath, uid_t uid,
                             gid_t gid) {
    struct stat st;
    if (dirFd >= 0 && ::fstat(dirFd, &st) == 0) {
        ZTLogNotice("Checking access to %s for uid %u dir is %u/%u : 0%o", parentPath,
                    unsigned(uid), unsigned(st.st_uid), unsigned(st.st_gid),
                    unsigned(st.st_mode & 07777));
    } else {
        // With no descriptor fstat was never called, so the reason is the errno the caller saved
        // from its open; otherwise it is that of fstat.
        int err = dirFd >= 0 ? errno : openErrno;
        ZTLogNotice("Checking access to %s for uid %u but lstat failed : %s", parentPath,
                    unsigned(uid), strerror(err));
        return ZTCreateError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                             "access failed for uid %u path %s", unsigned(uid), parentPath);
    }
    int result = 0, err = 0;
    if (uid != 0) {
        FKErrorPtr assumeError;
        if (!ZTAssumeIdentity(uid, gid, &assumeError)) return assumeError;
        // Tested on the descriptor, so the answer is about the directory that was opened and not
        // about whatever the path names by now. Creating an entry takes both write and search
        // permission.
        result = ::faccessat(dirFd, ".", W_OK | X_OK, 0);
        // Saved before the identity is restored, as that may change errno.
        err = errno;
        ZTRestoreIdentity();
    } else {
        result = ::faccessat(dirFd, ".", W_OK | X_OK, 0);
        err = errno;
    }
    if (result != 0) {
        return ZTCreateError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                             "access failed for uid %u path %s", unsigned(uid), parentPath);
    }
    return nullptr;
}

bool isPersonaVolumePath(const std::string& path) {
    // Both spellings of the path are tried, each as mapped by FKDevicePath and as written.
    // Searching backwards from position 0 can match only at the start, so the prefix further
    // inside a path does not count.
    for (const char* prefix : {"/private/var/PersonaVolumes/", "/var/PersonaVolumes/"}) {
        std::string mapped = FKDevicePath(prefix) + "/";
        if (path.rfind(mapped, 0) == 0 || path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

void Appstager::moveItemInStagingDirectory(FKValue stagingRoot, FKValue relativePath,
                                           FKValue destinationURL, FKValue auditToken,
                                           ErrorReply completion) {
    const char* zt_routine =
        "-[Appstager "
        "moveItemInStagingDirectory:atRelativePath:toDestinationURL:onBehalfOf:completion:]";
    ZTReplyOnce<FKErrorPtr> reply(std::move(completion),
                                  "moveItemInStagingDirectory:atRelativePath:toDestinationURL:");
    auto config = configuration();
    auto fm = fileManager();
    // A root that is not a number shows up as 0 in the error text. The look-up itself is made only
    // for a number that is not negative.
    const uint64_t rootNumber = stagingRoot.isNumber() ? stagingRoot.unsignedIntegerValue() : 0;
    FKURLPtr root = stagingRoot.isNumber() && stagingRoot.integerValue() >= 0
                        ? config->stagingRootForIdentifier(rootNumber)
                        : nullptr;
    if (!root) {
        return reply(ZTInstallerError(104, nullptr,
                                      "Failed to get the staging root for identifier %lu",
                                      static_cast<unsigned long>(rootNumber)));
    }
    if (!relativePath.isString()) {
        return reply(ZTInstallerError(104, nullptr,
                                      "Parameter validation failed, pathRelativeToStagingURL %@ "
                                      "parameter was not a valid string",
                                      relativePath));
    }
    FKURLPtr destination = AppstagerURLFromValue(destinationURL);
    if (!destination) {
        return reply(ZTInstallerError(104, nullptr,
                                      "Parameter validation failed, destinationURL %@ parameter "
                                      "was not a valid url",
                                      destinationURL));
    }
    const std::string& relative = *relativePath.asString();
    if (containsDotDotPathComponents(relative)) {
        return reply(ZTInstallerError(
            104, nullptr, "Relative path string %@ contains '..', which isn't allowed", relative));
    }
    FKURLPtr source = root->URLByAppendingPathComponent(relative, false);
    // The text check for '..' cannot see where a link leads, so the real path must lie under the
    // root as well. The later steps use resolved and not source, so they act on the path that was
    // checked.
    FKURLPtr resolved = fm->realPathForURL(source, root);
    if (!resolved) {
        return reply(ZTInstallerError(104, nullptr, "Path %@ isn't a child of %@", source->path(),
                                      root->path()));
    }
    // This operation does not go through runEntitledOperation, so it asks for the right itself,
    // before any file is touched.
    if (FKErrorPtr e = _verifyBooleanEntitlement(kAppstagerInstallDaemonOpsEntitlement)) {
        return reply(e);
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!parseAuditToken(auditToken, &uid, &gid)) {
        return reply(ZTInstallerError(104, nullptr,
                                      "Parameter validation failed, auditToken %@ parameter was "
                                      "not a valid audit token",
                                      auditToken));
    }
    // The parent is opened once, without following a link in its place; the access test, the
    // existence test and the rename all go through this one descriptor.
    FKURLPtr parent = destination->URLByDeletingLastPathComponent();
    const std::string name = destination->lastPathComponent();
    int parentFd = ::open(parent->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A failed open is not answered here. The descriptor -1 and this errno go to
    // verifyWriteAccess, which turns them into the error.
    const int openErrno = errno;
    // Closes the descriptor on every return below, and does nothing if the open failed.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{parentFd};
    if (FKErrorPtr accessError = verifyWriteAccess(parentFd, openErrno, parent->path(), uid, gid)) {
        return reply(ZTInstallerError(3, accessError,
                                      "Unable to confirm write access for user %u to %@",
                                      unsigned(uid), destination->path()));
    }
    // Shared by the test before the rename and the rename's own EEXIST, so the client gets the
    // same error either way.
    auto existsError = [&] {
        return ZTInstallerError(2, nullptr,
                                "Failed to move item from %@ to %@ because destination already "
                                "exists",
                                resolved->path(), destination->path());
    };
    struct stat st;
    // These names stand for a directory that already exists, so they are answered like a taken
    // name. Links are not followed, so even a dangling link counts as existing.
    if (name.empty() || name == "." || name == ".." ||
        ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return reply(existsError());
    }
    FKErrorPtr e;
    // Done before the rename, so that the item already has the client's ownership when it appears
    // at the destination. A later failure does not change it back.
    if (!fm->standardizeOwnershipAtURL(resolved, uid, gid, false, false, nullptr, &e)) {
        return reply(e);
    }
    if (fm->secureRenameFromSourceURL(resolved, parentFd, name, &e)) return reply(nullptr);
    // The name can be created by another process between the test above and the rename, and then
    // the rename is what finds out.
    if (e->domain() == FKPOSIXErrorDomain && e->code() == EEXIST) return reply(existsError());
    // EXDEV means that source and destination are on different file systems, which a rename cannot
    // cross. Only for persona volumes is the item copied instead; elsewhere the error goes to the
    // client.
    if (e->domain() == FKPOSIXErrorDomain && e->code() == EXDEV &&
        isPersonaVolumePath(destination->path())) {
        FKErrorPtr copyError;
        if (!fm->copyItemAtURL(resolved, parentFd, name, &copyError)) return reply(copyError);
        FKErrorPtr removeError;
        // The copy is already in place, so a source that cannot be removed is logged and the move
        // still counts as done.
        if (!fm->removeItemAtURL(resolved, &removeError)) {
            ZTLogError("Failed to remove fallback move source at %@ : %@", resolved->path(),
                       removeError);
        }
        return reply(nullptr);
    }
    reply(e);
}

// ---- testing and argument checks -----------------------------------------------------------

void Appstager::getPidForTestingWithCompletion(std::function<void(int32_t)> completion) {
    if (completion) completion(int32_t(::getpid()));
}

void Appstager::dieForTesting() {
    const char* zt_routine = "-[Appstager dieForTesting]";
    // Logged first, since _exit ends the process at once, without destructors or exit handlers,
    // and the client gets no reply.
    ZTLogNotice("%@ requested that com.korvane.Appstager exit. Exiting.", clientName());
    ::_exit(1);
}

// Looks only at the types: an empty identifier passes, and whether the url leads to anything is
// not tested. method goes into the error text to tell which call was refused.
bool Appstager::_validateArgsForMethodWithName(const char* method, const FKValue& bundleIdentifier,
                                               const FKValue& wrapperURL, FKErrorPtr* error) {
    if (!bundleIdentifier.isString()) {
        return FKSetError(error, ZTInstallerError(104, nullptr,
                                                  "Parameter validation failed for: %s, "
                                                  "bundleIdentifier parameter was not a string",
                                                  method));
    }
    if (!AppstagerURLFromValue(wrapperURL)) {
        return FKSetError(error, ZTInstallerError(104, nullptr,
                                                  "Parameter validation failed for: %s, wrapperURL "
                                                  "parameter was not a valid url",
                                                  method));
    }
    return true;
}

bool Appstager::_validateArgsForMethodWithName(const char* method, const FKValue& bundleIdentifier,
                                               const FKValue& wrapperURL, const FKValue& data,
                                               FKErrorPtr* error) {
    // Runs first, so when several arguments are wrong the identifier or url is reported before the
    // data.
    if (!_validateArgsForMethodWithName(method, bundleIdentifier, wrapperURL, error)) return false;
    if (!data.isData()) {
        return FKSetError(error, ZTInstallerError(104, nullptr,
                                                  "Parameter validation failed for: %s, data "
                                                  "parameter was not a data object",
                                                  method));
    }
    return true;
}
