/*
 * Turns the daemon's property list into one shared set of values. The first sharedInstance() call
 * constructs the object, which reads the file, takes each key or its default, and places paths
 * below the device root. A file that cannot be read or is not a dictionary yields an empty value,
 * so defaults apply throughout. One mutex guards the shared pointer.
 */
#include "inventra/ZTDaemonConfiguration.h"

#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "relm/AdministratorFile.h"
#include "system/Accounts.h"
#include "system/Variant.h"

namespace {

std::mutex gMutex;
std::shared_ptr<ZTDaemonConfiguration> gShared;

FKValue readConfiguration() {
    std::string contents, why;
    if (!relm::readAdministratorFile(FKDevicePath("/etc/inventra/daemon.plist"), 1 << 20, contents,
                                     &why)) {
        return FKValue();
    }
    FKValue v =
        FKPropertyListSerialization::propertyListWithBytes(contents.data(), contents.size());
    return v.isDictionary() ? v : FKValue();
}

// The configured platform path (or the default; nothing when both are missing) below the root.
FKURLPtr directory(const FKValue& config, const char* key, const char* fallback) {
    FKValue v = config.objectForKey(key);
    std::string path;
    // Only a missing key gets the default. A key that is present but unusable, such as a number,
    // "" or the relative path "Logs", gives null even when a default exists.
    if (v.isString() && !v.asString()->empty() && v.asString()->front() == '/') {
        path = *v.asString();
    } else if (v.isNone() && fallback) {
        path = fallback;
    } else {
        return nullptr;
    }
    return FKURL::fileURLWithPath(FKDevicePath(path), true);
}

FKURLPtr file(const FKValue& config, const char* key, const char* fallback) {
    FKURLPtr url = directory(config, key, fallback);
    // The path from directory() already lies below the device root, so it is only rewrapped as a
    // file URL; applying FKDevicePath again would add the root twice.
    return url ? FKURL::fileURLWithPath(url->path(), false) : nullptr;
}

std::pair<uid_t, gid_t> daemonAccount() {
    struct passwd entry, *result = nullptr;
    std::vector<char> buffer(static_cast<size_t>(sys_getpw_r_size_max()));
    // The lookup can return 0 and still find no entry, so result is tested as well. The entry's
    // strings live in buffer, but only the numeric ids leave this function.
    if (sys_getpwnam_r("_appstaged", &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result) {
        return {result->pw_uid, result->pw_gid};
    }
    return {0, 0};
}

}  // namespace

ZTDaemonConfiguration::ZTDaemonConfiguration() {
    FKValue c = readConfiguration();
    helperLogDirectory_ = directory(c, "helperLogDirectory", "/var/mobile/Library/Logs/Appstager");
    logDirectory_ = directory(c, "logDirectory", "/var/mobile/Library/Logs/appstaged");
    oldDataDirectoryPath_ = directory(c, "oldDataDirectoryPath", "/var/mobile/Library/appstaged");
    dataDirectory_ = directory(c, "dataDirectory", "/var/db/appstaged/Library/appstaged");
    oldLoggingPath_ = directory(c, "oldLoggingPath", "/var/mobile/Library/Logs/appstaged-old");
    oldArchiveDirectory_ =
        directory(c, "oldArchiveDirectory", "/var/mobile/Library/appstaged-archives");
    roleUserMigrationMarkerFilePath_ =
        file(c, "roleUserMigrationMarkerFilePath", "/var/db/appstaged/Library/appstaged/.migrated");
    stagingRootForSystemContent_ =
        directory(c, "stagingRootForSystemContent", "/var/db/appstaged/Staging");
    // These three have no default, so they stay null unless configured, and callers must check.
    stagingRootForUserContent_ = directory(c, "stagingRootForUserContent", nullptr);
    currentUserDataDirectory_ = directory(c, "currentUserDataDirectory", nullptr);
    currentUserCachesDirectory_ = directory(c, "currentUserCachesDirectory", nullptr);
    auto [uid, gid] = daemonAccount();
    FKValue u = c.objectForKey("uid"), g = c.objectForKey("gid");
    // Each id is overridden on its own: with only "uid" in the file, the group still comes from
    // the account.
    uid_ = u.isNumber() ? uid_t(u.unsignedIntegerValue()) : uid;
    gid_ = g.isNumber() ? gid_t(g.unsignedIntegerValue()) : gid;
    FKValue n = c.objectForKey("nSimultaneousInstallations");
    // Without a number here, the member's initial value of 3 stands.
    if (n.isNumber()) nSimultaneousInstallations_ = n.unsignedIntegerValue();
    FKValue names = c.objectForKey("dataContainerRootItemNames");
    // A configured array replaces the default names instead of adding to them. Entries that are
    // not strings are skipped, so an empty array leaves no names at all.
    if (names.isArray()) {
        for (const auto& name : *names.asArray()) {
            if (name.isString()) dataContainerRootItemNames_.push_back(*name.asString());
        }
    } else {
        dataContainerRootItemNames_ = {"Documents", "Library", "SystemData", "tmp"};
    }
}

std::shared_ptr<ZTDaemonConfiguration> ZTDaemonConfiguration::sharedInstance() {
    std::lock_guard lock(gMutex);
    // Construction happens under the lock, so threads racing for the first call share one object
    // and one reading of the file.
    if (!gShared) gShared = std::make_shared<ZTDaemonConfiguration>();
    return gShared;
}

void ZTDaemonConfiguration::reloadForTesting() {
    std::lock_guard lock(gMutex);
    // Only the shared pointer is dropped: the next sharedInstance() reads the file, while holders
    // of the earlier object keep its old values.
    gShared.reset();
}

bool ZTDaemonConfiguration::allowsInternalSecurityPolicy() const {
    return os_variant_allows_internal_security_policies("com.korvane.appstaged");
}

FKURLPtr ZTDaemonConfiguration::stagingRootForIdentifier(uint64_t identifier) const {
    switch (identifier) {
        case 0:
            return stagingRootForSystemContent_;
        case 1:
            // May be null as well, since this root has no default.
            return stagingRootForUserContent_;
        default:
            return nullptr;
    }
}
