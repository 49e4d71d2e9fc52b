/*
 * Turns a safe harbor directory, made up of a Container folder and an Info.plist, into a live data
 * container. Inputs are checked and the identifier is confirmed to be unused before a temporary
 * container is created. The plist is then stored on that container, the content is moved in, the
 * default structure is recreated and the container is made live, in that order. A failure after
 * creation passes through one cleanup block that removes the container, and the source directory
 * is removed only after success.
 */
#include "ZTSafeHarborManager.h"

#include <unistd.h>

#include <algorithm>

#include "ZTError.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKPropertyListSerialization.h"
#include "inventra/ZTDaemonConfiguration.h"
#include "inventra/ZTDataContainer.h"
#include "inventra/ZTFileManager.h"

namespace {
constexpr const char* kSafeHarborInfoKey = "com.korvane.Contorra.SafeHarborInfo";
constexpr const char* kMetadataName = ".com.korvane.contorra.metadata.plist";
}  // namespace

std::shared_ptr<ZTSafeHarborManager> ZTSafeHarborManager::defaultManager() {
    // The static local is initialised once, and later calls return the same shared instance.
    static const auto& manager = FKMakeProcessShared<ZTSafeHarborManager>();
    return manager;
}

// Returns true once the container is live. The source is consumed on the way: its entries are
// moved rather than copied, and what remains is deleted at the end.
bool ZTSafeHarborManager::fromZTH_createSafeHarborWithIdentifier(
    const std::string& identifier, const std::string& persona, uint64_t type,
    const FKURLPtr& source, bool hasSymlinks, FKErrorPtr* error) {
    const char* zt_routine =
        "-[ZTSafeHarborManager fromZTH_createSafeHarborWithIdentifier:forPersona:containerType:"
        "andMigrateDataFrom:containsOneOrMoreSymlinks:withError:]";
    auto fm = ZTFileManager::defaultManager();
    const long cls = long(type);
    // 0x94 is a bit mask with bits 2, 4 and 7 set, so just those types pass. Type 4 gives 0x94 >>
    // 4 = 9, whose low bit is 1; type 3 gives 0x12, whose low bit is 0, and is refused. The range
    // test comes first because shifting by the width of the operand or more is undefined.
    if (type > 7 || !((0x94u >> type) & 1)) {
        return FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 25, nullptr, nullptr,
                                                     "Safe harbors are not supported for "
                                                     "container type %ld",
                                                     cls));
    }
    FKURLPtr containerDir = source->URLByAppendingPathComponent("Container", true);
    FKURLPtr infoDir = source->URLByAppendingPathComponent("Info", true);
    FKURLPtr infoPlist = infoDir->URLByAppendingPathComponent("Info.plist", false);
    // The three paths are checked only when the caller reports symlinks. This happens before the
    // plist is read or the content enumerated, as both would otherwise go through the link.
    if (hasSymlinks) {
        struct Check {
            FKURLPtr url;
            const char* text;
        };
        for (const Check& c :
             {Check{containerDir,
                    "Safe harbor's Container directory at %@ is unexpectedly a symlink."},
              Check{infoDir, "Safe harbor's Info directory at %@ is unexpectedly a symlink."},
              Check{infoPlist, "Safe harbor's Info.plist at %@ is unexpectedly a symlink."}}) {
            if (fm->itemIsSymlinkAtURL(c.url, nullptr)) {
                return FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 160, nullptr,
                                                             nullptr, c.text, c.url->path()));
            }
        }
    }
    FKErrorPtr readError;
    FKValue info = FKPropertyListReadFile(infoPlist->path(), &readError);
    // The plist is loaded before anything is created, so an unreadable file, or one whose root is
    // not a dictionary, fails with nothing to clean up.
    if (!info.isDictionary()) {
        return FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 31, readError, nullptr,
                                                     "Could not load safe harbor Info.plist at "
                                                     "path %@",
                                                     infoPlist->path()));
    }
    FKErrorPtr lookupError;
    // This lookup is expected to fail: finding a container means the identifier is taken for this
    // persona and type, which is reported as code 32.
    if (ZTDataContainer::containerWithIdentifier(identifier, persona, type, false, nullptr,
                                                 &lookupError)) {
        return FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 32, nullptr, nullptr,
                                                     "Safe harbor already exists with identifier "
                                                     "%@ persona %@ for type %ld",
                                                     identifier, persona, cls));
    }
    // Only code 21 in the container manager domain counts as "not found". Other errors leave it
    // unknown whether a container exists, so they are passed on instead of creating one.
    if (!lookupError || lookupError->domain() != ZTContainerManagerErrorDomain ||
        lookupError->code() != 21) {
        return FKSetError(error, lookupError);
    }
    FKErrorPtr createError;
    // The content is assembled in a temporary container, which does not become the live one until
    // the last step below.
    auto container =
        ZTDataContainer::tempContainerWithIdentifier(identifier, persona, type, &createError);
    if (!container) {
        return FKSetError(error,
                          ZTCreateAndLogError(ZTInstallerErrorDomain, 21, createError, nullptr,
                                              "Failed to create container with identifier "
                                              "%@ of type %ld: %@",
                                              identifier, cls, createError));
    }

    FKErrorPtr failure;
    // The lambda lets each step stop with a plain return and still reach the shared cleanup after
    // it. Each step sets failure before returning.
    [&] {
        FKURLPtr url = container->containerURL();
        if (!url) {
            failure = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, nullptr, nullptr,
                                          "Failed to get URL for new safe harbor container with "
                                          "identifier %@ persona %@ type %ld: %@",
                                          identifier, persona, cls, FKErrorPtr());
            return;
        }
        FKErrorPtr e;
        if (!container->setInfoValue(info, kSafeHarborInfoKey, &e)) {
            failure = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, e, nullptr,
                                          "Failed to set safe harbor attribute on new safe harbor "
                                          "container with identifier %@ persona %@ type %ld: %@",
                                          identifier, persona, cls, e);
            return;
        }
        const auto& allowed = ZTDaemonConfiguration::sharedInstance()->dataContainerRootItemNames();
        // Log prefix of identifier and type, such as "a.b/2".
        const std::string prefix = ZTFormat("%@/%ld", identifier, cls);
        // Kept apart from the enumeration error because returning false from the callback only
        // stops the walk and does not say why.
        FKErrorPtr moveError;
        FKErrorPtr enumerationError = fm->enumerateURLsForItemsInDirectoryAtURL(
            containerDir, true, [&](const FKURLPtr& entry, ZTFileKind kind) {
                const std::string name = entry->lastPathComponent();
                // Types 2 and 4 accept only directories whose names are on the configured list;
                // type 7 skips both tests. A loose top-level file is thus ignored for type 2 but
                // moved for type 7. Returning true after a skip continues with the next entry.
                if (type != 7) {
                    if (kind != ZTFileKind::Directory) {
                        ZTLogNotice("%@: Ignoring non-directory safe harbor container data at %@",
                                    prefix, entry->path());
                        return true;
                    }
                    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                        ZTLogNotice(
                            "%@: Ignoring disallowed safe harbor data container "
                            "directory at %@",
                            prefix, entry->path());
                        return true;
                    }
                }
                // Applies to type 7 as well, so metadata carried in the old content does not land
                // in the new container's root.
                if (name == kMetadataName) {
                    ZTLogNotice("%@: Ignoring container metadata plist in container content at %@",
                                prefix, entry->path());
                    return true;
                }
                FKURLPtr destination = url->URLByAppendingPathComponent(name, true);
                FKErrorPtr removeError;
                // Clears whatever the new container already has under this name so the move has a
                // free target. A failed removal is only logged, and the move that follows decides
                // the outcome.
                if (!fm->itemDoesNotExistAtURL(destination) &&
                    !fm->removeItemAtURL(destination, &removeError)) {
                    ZTLogError("%@: Failed to remove destination of safe harbor install at %@ : %@",
                               prefix, destination->path(), removeError);
                }
                FKErrorPtr e2;
                if (fm->moveItemIfExistsAtURL(entry, destination, &e2)) return true;
                // From here on the move has failed. The process ids and the permissions of both
                // ends are logged before the error is built.
                ZTLogNotice("Running as: actual:%d/%d effective:%d/%d", int(getuid()),
                            int(getgid()), int(geteuid()), int(getegid()));
                ZTLogNotice("Permissions for rename source %@", entry->path());
                fm->logAccessPermissionsForURL(entry);
                ZTLogNotice("Permissions for rename dest %@", destination->path());
                fm->logAccessPermissionsForURL(destination);
                moveError = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, e2, nullptr,
                                                "Failed to move %@ to %@ : %@", entry->path(),
                                                destination->path(), e2);
                return false;
            });
        // Checked first because it names the exact source and destination that failed.
        if (moveError) {
            failure = moveError;
            return;
        }
        if (enumerationError) {
            failure = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, enumerationError, nullptr,
                                          "Failed to enumerate URLs for items in safe harbor's "
                                          "container directory at %@ : %@",
                                          containerDir->path(), enumerationError);
            return;
        }
        // Done after the moves, so default directories that the content did not supply are present
        // before the container goes live.
        if (!container->recreateDefaultStructureWithError(&e)) {
            failure = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, e, nullptr,
                                          "Failed to recreate default container structure for "
                                          "container with identifier %@ persona %@ type %ld: %@",
                                          identifier, persona, cls, e);
            return;
        }
        // Last, so the container becomes live only with its attribute, content and structure in
        // place. A failure here still falls through to the cleanup.
        if (!container->makeContainerLiveWithError(&e)) {
            failure = ZTCreateAndLogError(ZTInstallerErrorDomain, 21, e, nullptr,
                                          "Failed to make safe harbor active for container with "
                                          "identifier %@ persona %@ type %ld: %@",
                                          identifier, persona, cls, e);
        }
    }();
    // The caller receives the original failure; a problem while removing the container is only
    // logged and does not replace it.
    if (failure) {
        FKSetError(error, failure);
        FKErrorPtr removeError;
        if (!container->removeUnderlyingContainerWaitingForDeletion(false, &removeError)) {
            ZTLogError(
                "Failed to destroy safe harbor container from failed register operation "
                "for identifier %@ persona %@ container type %ld with %@",
                identifier, persona, cls, removeError);
        }
        return false;
    }
    FKErrorPtr removeError;
    // The container is already live, so failing to delete the source does not undo the success.
    // Entries skipped during the walk are deleted along with the source.
    if (!fm->removeItemAtURL(source, &removeError)) {
        ZTLogError("Failed to remove safe harbor directory at %@", source->path());
    }
    return true;
}
