/*
 * Answers the cache commands that arrive as relm messages and keeps their data in a preferences
 * store. A connection's first message makes a handler through delegateClass; the handler passes
 * its messages to the one shared manager on the manager's queue, where handleCacheCommand picks
 * the operation by number and replies. A change copies the nested dictionaries out, alters the
 * copies, writes the whole top-level value back, commits and then posts a notification. Code that
 * comes from elsewhere has to get onto the same queue first, as scheduleClearUUIDCache and
 * queuePruneAppPaths do.
 */
#include "PlexauxCacheManager.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PlexauxInitCommandSteps.h"
#include "PlexauxQueueAttributes.h"
#include "PlexauxServer.h"
#include "SocketAddressRecord.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKProcessShared.h"
#include "libproc/libproc.h"
#include "plexon/PXLog.h"
#include "plexon/PXProcessInfo.h"
#include "plexon/PXSession.h"
#include "plexon/PXSigning.h"
#include "relm/FKRelmArgumentCodec.h"
#include "system/Notify.h"

namespace {

constexpr const char* kServicesKey = "services";
constexpr const char* kRedirectedAddressesKey = "redirected-addresses";
constexpr const char* kAppPathsKey = "app-paths";
constexpr const char* kSubnetAddressesKey = "subnet-addresses";
constexpr const char* kServiceDomainInfoKey = "service-domain-info";
constexpr const char* kOldServiceDomainsKey = "service-domains";
constexpr const char* kControlSettingsClient = "Plexaux control settings";
constexpr const char* kControlSettingsPath =
    "/Library/Preferences/com.korvane.plexon.control.plist";
// Longest signing identifier accepted, without the final zero: 1024 bytes pass, 1025 are refused.
constexpr size_t kMaxIdentifierBytes = 1024;

// Clients send these numbers, so they must keep their values. 6 has no command here and is refused
// like any unknown number.
enum : uint64_t {
    kCommandRead = 1,
    kCommandSetRoutes = 2,
    kCommandAppUUIDs = 3,
    kCommandDomainInfo = 4,
    kCommandAddRedirectedAddress = 5,
    kCommandRemoveRedirectedAddresses = 7,
    kCommandClearUUIDCache = 8,
    kCommandMatchDomains = 9,
};

// A missing value or one of another type counts as an empty dictionary. The setters can thus build
// absent levels, and they replace a level of the wrong type when they write.
FKDictionary dictionaryOf(const FKValue& v) {
    return v.isDictionary() ? *v.asDictionary() : FKDictionary{};
}

// Key of the level below a service in the store. The setters and clearDomainInfo must use the same
// name to find each other's entries.
std::string sessionTypeName() {
    return px_session_type_to_string(1);
}

// A request without a remote connection counts as not privileged.
bool privileged(const relm_object_t& request) {
    relm_connection_t c = relm_dictionary_get_remote_connection(request);
    return c && PlexauxServer::connection(c, kPrivilegedEntitlement);
}

// A missing string becomes ""; where absence matters, ask hasString as well.
std::string stringOf(const relm_object_t& request, const char* key) {
    const char* s = relm_dictionary_get_string(request, key);
    return s ? s : "";
}

bool hasString(const relm_object_t& request, const char* key) {
    return relm_dictionary_get_string(request, key) != nullptr;
}

// The real path of a client-named executable when it is a regular file below the device root;
// "" when the path leaves the root or names something else. A missing file keeps its mapped
// path (it is skipped later like any unreadable candidate).
std::optional<std::string> executablePathBelowRoot(const std::string& platformPath) {
    std::string mapped = FKDevicePath(platformPath);
    char real[PATH_MAX];
    // Only a missing file is let through with its unresolved path; other failures, such as a
    // directory that may not be searched, refuse it.
    if (!::realpath(mapped.c_str(), real))
        return errno == ENOENT ? std::optional(mapped) : std::nullopt;
    char rootReal[PATH_MAX];
    if (!::realpath(FKDeviceRoot().c_str(), rootReal)) return std::nullopt;
    // Both paths are resolved, so a symbolic link is judged by where it leads. The slash keeps
    // siblings out: with root "/tmp/dev", "/tmp/dev2/app" does not match "/tmp/dev/".
    std::string root = std::string(rootReal) + "/", path = real;
    struct stat st {};
    if (path.compare(0, root.size(), root) != 0 || ::stat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return path;
}

// Ties a client's process name to the shared manager. The manager is null when the store could not
// be opened, and messages are then refused instead of left unanswered.
class CacheConnectionHandler : public PlexauxDelegate {
  public:
    CacheConnectionHandler(std::shared_ptr<PlexauxCacheManager> shared, std::string name)
        : shared_(std::move(shared)), name_(std::move(name)) {}
    void handleMessage(const relm_object_t& message) override {
        if (!shared_) {
            PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
            return;
        }
        // Several connections share the manager, so the name is set again before each command.
        shared_->setClientName(name_);
        shared_->handleCacheCommand(message);
    }
    // handleCacheCommand asserts that it runs on the manager's queue, so the messages have to be
    // delivered there.
    dispatch_queue_t handlerQueue() const override { return shared_ ? shared_->queue() : nullptr; }

  private:
    std::shared_ptr<PlexauxCacheManager> shared_;
    std::string name_;
};

}  // namespace

PlexauxCacheManager::PlexauxCacheManager(dispatch_queue_t queue, YCPreferencesRef prefs,
                                         bool diskCacheEnabled)
    : queue_(std::move(queue)), prefs_(std::move(prefs)), diskCacheEnabled_(diskCacheEnabled) {}

// Gives null when the store could not be opened; callers must check.
std::shared_ptr<PlexauxCacheManager> PlexauxCacheManager::sharedCacheManager() {
    // Never destroyed: work on the manager's queue may still run while the process exits.
    static FKNoDestroy<std::shared_ptr<PlexauxCacheManager>> shared;
    // The set-up is tried once: if opening the store fails, the result stays null for the life of
    // the process, and a later change of the disk-cache switch has no effect.
    static dispatch_once_t once;
    dispatch_once(&once, [] {
        // buildResolverTables: the tables are constants; the disk-cache switch is read once.
        bool diskCache = true;
        if (YCPreferencesRef control =
                YCPreferencesCreate(kControlSettingsClient, kControlSettingsPath)) {
            // Only a nonzero number turns the disk cache off; a missing value or another type
            // leaves it on.
            FKValue v = YCPreferencesGetValue(control, "DisableUUIDDiskCache");
            if (v.isNumber() && v.integerValue() != 0) diskCache = false;
        }
        YCPreferencesRef prefs = YCPreferencesCreate("plexaux", kCacheStorePath);
        if (!prefs) return;
        shared.get() = std::make_shared<PlexauxCacheManager>(
            dispatch_queue_create("plexaux cache manager", PlexauxPoolPerWorkItem()),
            std::move(prefs), diskCache);
    });
    return shared.get();
}

// The handler is made from the first message, whose connection gives the pid to look up.
const PlexauxDelegateClass& PlexauxCacheManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxCacheManager", [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            pid_t pid = c ? relm_connection_get_pid(c) : 0;
            char name[256] = {0};
            // A failed lookup is logged and leaves the name empty; the client is still served.
            if (proc_name(pid, name, sizeof name) <= 0) {
                os_log_error(px_log_obj(), "Failed to get the process name for %d", int(pid));
                name[0] = '\0';
            }
            return std::make_shared<CacheConnectionHandler>(sharedCacheManager(), name);
        }};
    return cls;
}

// The name has its own lock, so reading it does not require being on the manager's queue.
void PlexauxCacheManager::setClientName(const std::string& name) {
    std::lock_guard<std::mutex> guard(clientNameLock_);
    clientName_ = name;
}

std::string PlexauxCacheManager::clientName() const {
    std::lock_guard<std::mutex> guard(clientNameLock_);
    return clientName_;
}

// ---- the store ----

FKDictionary PlexauxCacheManager::topLevel(const char* key) const {
    return dictionaryOf(YCPreferencesGetValue(prefs_, key));
}

// The value replaces everything under the key, so callers pass the complete dictionary. The
// notification follows the commit, so that a listener which reads the store on hearing it can find
// the new value. False means that setting or committing failed and nothing was posted.
bool PlexauxCacheManager::storeTopLevel(const char* key, const FKValue& value) {
    if (!YCPreferencesSetValue(prefs_, key, value) || !YCPreferencesCommitChanges(prefs_))
        return false;
    postCacheChanged();
    return true;
}

// A failed post is only logged: the change is already committed and is not undone.
void PlexauxCacheManager::postCacheChanged() {
    uint32_t status = notify_post(kCacheChangedNotification);
    if (status != NOTIFY_STATUS_OK)
        os_log_error(px_log_obj(), "Failed to post the %s notification: %u",
                     kCacheChangedNotification, status);
}

// Writes to services, then service, then session type. Both kinds of route are erased first, so
// the message replaces the earlier pair: if both were stored and it brings only "included-routes",
// the excluded ones are gone. Other keys at that level, such as "match-domains", stay.
int64_t PlexauxCacheManager::setRoutes(const relm_object_t& routes, const std::string& service) {
    FKDictionary services = topLevel(kServicesKey);
    FKDictionary entry = dictionaryOf(services[service]);
    FKDictionary typed = dictionaryOf(entry[sessionTypeName()]);
    typed.erase("included-routes");
    typed.erase("excluded-routes");
    FKValue value = FKRelmValueFromMessageValue(routes);
    for (const char* kind : {"included-routes", "excluded-routes"}) {
        FKValue v = value.objectForKey(kind);
        if (!v.isNone()) typed[kind] = v;
    }
    entry[sessionTypeName()] = FKValue(std::move(typed));
    services[service] = FKValue(std::move(entry));
    bool ok = storeTopLevel(kServicesKey, FKValue(std::move(services)));
    if (pxlog_is_extra_vpn_logging_enabled())
        px_log_large_obj(
            px_log_obj(), ok ? OS_LOG_TYPE_DEFAULT : OS_LOG_TYPE_ERROR,
            ok ? "Set routes for service %@:%@" : "Failed to set routes for service %@:%@", service,
            value.description());
    return ok ? kPlexauxResultSuccess : kPlexauxResultRefused;
}

int64_t PlexauxCacheManager::setMatchDomains(const relm_object_t& domains,
                                             const std::string& service) {
    FKDictionary services = topLevel(kServicesKey);
    FKDictionary entry = dictionaryOf(services[service]);
    FKDictionary typed = dictionaryOf(entry[sessionTypeName()]);
    FKValue value = FKRelmValueFromMessageValue(domains);
    // Only this key is replaced; routes and interface entries beside it are kept.
    typed["match-domains"] = value;
    entry[sessionTypeName()] = FKValue(std::move(typed));
    services[service] = FKValue(std::move(entry));
    bool ok = storeTopLevel(kServicesKey, FKValue(std::move(services)));
    if (pxlog_is_extra_vpn_logging_enabled())
        px_log_large_obj(px_log_obj(), ok ? OS_LOG_TYPE_DEFAULT : OS_LOG_TYPE_ERROR,
                         ok ? "Set match domains for service %@:%@"
                            : "Failed to set match domains for service %@:%@",
                         service, value.description());
    return ok ? kPlexauxResultSuccess : kPlexauxResultRefused;
}

// The data sits one level deeper than routes, below the interface name, and levels that do not
// exist yet are created.
int64_t PlexauxCacheManager::setDomainInfo(const relm_object_t& info, const std::string& service,
                                           const std::string& interface) {
    FKValue value = FKRelmValueFromMessageValue(info);
    if (!value.isArray()) return kPlexauxResultRefused;
    FKDictionary services = topLevel(kServicesKey);
    FKDictionary entry = dictionaryOf(services[service]);
    FKDictionary typed = dictionaryOf(entry[sessionTypeName()]);
    FKDictionary perInterface = dictionaryOf(typed[interface]);
    perInterface[kServiceDomainInfoKey] = value;
    typed[interface] = FKValue(std::move(perInterface));
    entry[sessionTypeName()] = FKValue(std::move(typed));
    services[service] = FKValue(std::move(entry));
    return storeTopLevel(kServicesKey, FKValue(std::move(services))) ? kPlexauxResultSuccess
                                                                     : kPlexauxResultRefused;
}

int64_t PlexauxCacheManager::clearDomainInfo(const std::string& service,
                                             const std::string& interface) {
    // The setting form writes "service-domain-info"; the clearing form removes it (and the
    // entry of older stores, "service-domains").
    FKValue services = YCPreferencesGetValue(prefs_, kServicesKey);
    // The levels are looked up without dictionaryOf, because clearing must not create them: if one
    // is absent or is not a dictionary, the command is refused and nothing is written.
    FKValue entry = services.objectForKey(service);
    FKValue typed = entry.objectForKey(sessionTypeName());
    FKValue perInterface = typed.objectForKey(interface);
    if (!services.isDictionary() || !entry.isDictionary() || !typed.isDictionary() ||
        !perInterface.isDictionary())
        return kPlexauxResultRefused;
    FKDictionary interfaceInfo = *perInterface.asDictionary();
    // Both erasures run before the sum is tested, so a store holding both keys loses both. A sum
    // of 0 means there was nothing to clear.
    if (interfaceInfo.erase(kServiceDomainInfoKey) + interfaceInfo.erase(kOldServiceDomainsKey) ==
        0)
        return kPlexauxResultRefused;
    // The copies are put back from the innermost level outwards, since each one has to hold the
    // changed level below it.
    FKDictionary t = *typed.asDictionary(), e = *entry.asDictionary(), s = *services.asDictionary();
    t[interface] = FKValue(std::move(interfaceInfo));
    e[sessionTypeName()] = FKValue(std::move(t));
    s[service] = FKValue(std::move(e));
    return storeTopLevel(kServicesKey, FKValue(std::move(s))) ? kPlexauxResultSuccess
                                                              : kPlexauxResultRefused;
}

// Addresses are kept by interface, then by the family key that the parser picks from the record,
// then in one array. A record that does not parse is refused before the store is read.
int64_t PlexauxCacheManager::addRedirectedAddress(const relm_object_t& request,
                                                  const std::string& interface) {
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(
        relm_dictionary_get_data(request, "cache-redirected-address", &length));
    FKData address;
    const char* familyKey = nullptr;
    if (!ParseSocketAddressRecord(bytes, length, &address, &familyKey))
        return kPlexauxResultRefused;
    FKDictionary all = topLevel(kRedirectedAddressesKey);
    FKDictionary perInterface = dictionaryOf(all[interface]);
    FKDictionary family = dictionaryOf(perInterface[familyKey]);
    FKValue existing = family[kSubnetAddressesKey];
    FKArray addresses = existing.isArray() ? *existing.asArray() : FKArray{};
    FKValue value(address);
    // An address already in the list is not added again; the command still writes the store and
    // succeeds.
    if (std::find(addresses.begin(), addresses.end(), value) == addresses.end())
        addresses.push_back(value);
    family[kSubnetAddressesKey] = FKValue(std::move(addresses));
    perInterface[familyKey] = FKValue(std::move(family));
    all[interface] = FKValue(std::move(perInterface));
    return storeTopLevel(kRedirectedAddressesKey, FKValue(std::move(all))) ? kPlexauxResultSuccess
                                                                           : kPlexauxResultRefused;
}

void PlexauxCacheManager::removeRedirectedAddresses(const std::string& interface) {
    FKValue stored = YCPreferencesGetValue(prefs_, kRedirectedAddressesKey);
    // If the value is missing or is no dictionary there is no interface to pick out, so the whole
    // key is removed.
    if (!stored.isDictionary()) {
        if (YCPreferencesRemoveValue(prefs_, kRedirectedAddressesKey) &&
            YCPreferencesCommitChanges(prefs_))
            postCacheChanged();
        return;
    }
    FKDictionary all = *stored.asDictionary();
    auto it = all.find(interface);
    // Only the named interface goes. An entry that is not a dictionary is left as it is.
    if (it != all.end() && it->second.isDictionary()) all.erase(it);
    storeTopLevel(kRedirectedAddressesKey, FKValue(std::move(all)));
}

// Must be called on the manager's queue. An unknown service returns early, so listeners are not
// told of a change that did not happen.
void PlexauxCacheManager::removeServiceEntry(const std::string& serviceIdentifier) {
    dispatch_assert_queue(queue_);
    FKDictionary services = topLevel(kServicesKey);
    if (services.erase(serviceIdentifier) == 0) return;
    storeTopLevel(kServicesKey, FKValue(std::move(services)));
}

// Clears the process-wide UUID cache, the store and then this manager's UUID cache. The last step
// runs even when the store could not be emptied; the notification is posted only after a
// successful commit.
void PlexauxCacheManager::dropCacheStore() {
    dispatch_assert_queue(queue_);
    PXProcessInfo::clearUUIDCache();
    if (YCPreferencesRemoveAllValues(prefs_) && YCPreferencesCommitChanges(prefs_))
        postCacheChanged();
    clearUUIDCache();
}

// For callers that are not on the queue. The block holds a plain this, which suits the shared
// manager since it is never destroyed; another manager would have to outlive the block.
void PlexauxCacheManager::scheduleClearUUIDCache() {
    dispatch_async(queue_, [this] { clearUUIDCache(); });
}

// Keeps the stored paths whose app is a key in appIDs; the values there do not matter. An empty
// appIDs drops every path.
void PlexauxCacheManager::pruneAppPaths(const relm_object_t& appIDs) {
    dispatch_assert_queue(queue_);
    FKValue stored = YCPreferencesGetValue(prefs_, kAppPathsKey);
    if (const FKDictionary* paths = stored.asDictionary()) {
        FKDictionary kept;
        for (const auto& [app, value] : *paths)
            if (relm_dictionary_get_value(appIDs, app.c_str())) kept.emplace(app, value);
        // kept is a subset, so equal sizes mean that nothing was dropped and the write is skipped.
        // With 3 stored and 2 still listed, 2 != 3 and the store is written. No notification is
        // posted for this key.
        if (kept.size() != paths->size() &&
            YCPreferencesSetValue(prefs_, kAppPathsKey, FKValue(kept)))
            YCPreferencesCommitChanges(prefs_);
    }
    clearUUIDCache();
}

// ---- commands ----

relm_object_t PlexauxCacheManager::appUUIDReply(const relm_object_t& request) {
    relm_connection_t c = relm_dictionary_get_remote_connection(request);
    // Either entitlement is enough. The result decides whether a path from the client is used, and
    // it is also passed on to the lookup.
    bool entitled =
        c && (PlexauxServer::connection(c, "com.korvane.private.network.socket-delegate") ||
              PlexauxServer::connection(c, "com.korvane.private.pxcp.policies"));
    const char* identifier = relm_dictionary_get_string(request, "cache-signing-identifier");
    // A null result makes the caller refuse the request, unlike an empty reply, which means that
    // no UUID was found.
    if (!identifier || std::strlen(identifier) == 0 ||
        std::strlen(identifier) > kMaxIdentifierBytes)
        return nullptr;
    std::optional<std::string> path;
    // A path from a client without the entitlement is ignored, not refused: the lookup goes on
    // without it. An entitled client's path that fails the check ends the request.
    if (const char* p = relm_dictionary_get_string(request, "cache-executable-path");
        p && entitled) {
        path = executablePathBelowRoot(p);
        if (!path) return nullptr;
    }
    // Keeps the low 32 bits, so a user sent as -2 becomes 4294967294.
    uint32_t uid = uint32_t(uint64_t(relm_dictionary_get_int64(request, "cache-user-uid")));
    // 0 stands for "not given": the user is then taken from the message's audit token.
    if (uid == 0) {
        relm_audit_token_t token{};
        relm_dictionary_get_audit_token(request, &token);
        uid = PXUIDForAuditToken(token);
    }
    bool synthesis = relm_dictionary_get_bool(request, "cache-allow-synthesis");
    PlexauxUUIDAnswer answer = appUUIDsForIdentifier(identifier, path, synthesis, uid, entitled);
    relm_object_t reply = relm_dictionary_create();
    // Without an answer the reply stays an empty dictionary, and the command still succeeds.
    if (answer.uuids) {
        relm_object_t list = relm_array_create();
        for (const FKUUID& u : *answer.uuids)
            relm_array_append_value(list, relm_uuid_create(u.bytes().data()));
        relm_dictionary_set_value(reply, "cache-app-uuid", list);
    }
    return reply;
}

void PlexauxCacheManager::handleCacheCommand(const relm_object_t& request) {
    dispatch_assert_queue(queue_);
    // Holds the request by reference, so it may be used only within this call, not kept in a later
    // block.
    auto reply = [&](int64_t code, const relm_object_t& data = nullptr) {
        PlexauxServer::sendReplyToMessage(request, code, data);
    };
    if (!prefs_) return reply(kPlexauxResultRefused);
    uint64_t command = relm_dictionary_get_uint64(request, kCacheCommandKey);
    std::string service = stringOf(request, "cache-service");
    std::string interface = stringOf(request, "cache-interface-name");

    switch (command) {
        case kCommandRead: {
            relm_object_t data = relm_dictionary_create();
            // A value that is missing or is no dictionary is left out of the reply, so clients
            // must allow for either key being absent.
            for (const char* key : {kRedirectedAddressesKey, kServicesKey}) {
                FKValue v = YCPreferencesGetValue(prefs_, key);
                if (v.isDictionary())
                    relm_dictionary_set_value(data, key, FKRelmMessageValueFromValue(v));
            }
            return reply(kPlexauxResultSuccess, data);
        }
        case kCommandSetRoutes: {
            if (!privileged(request)) return reply(kPlexauxResultRefused);
            relm_object_t routes = relm_dictionary_get_dictionary(request, "cache-routes");
            // service is "" for a missing string too, so presence has to be asked of the request
            // itself.
            if (!hasString(request, "cache-service") || !routes)
                return reply(kPlexauxResultRefused);
            return reply(setRoutes(routes, service));
        }
        case kCommandMatchDomains: {
            if (!privileged(request)) return reply(kPlexauxResultRefused);
            relm_object_t domains = relm_dictionary_get_array(request, "cache-match-domains");
            if (!hasString(request, "cache-service") || !domains)
                return reply(kPlexauxResultRefused);
            return reply(setMatchDomains(domains, service));
        }
        case kCommandDomainInfo: {
            if (!privileged(request)) return reply(kPlexauxResultRefused);
            // No value at all means "clear", an array means "set". Another type is refused, so
            // that a malformed request is not taken for a clearing one.
            relm_object_t info = relm_dictionary_get_value(request, "cache-domain-dictionaries");
            if (!hasString(request, "cache-service") ||
                !hasString(request, "cache-interface-name") ||
                (info && relm_get_type(info) != RELM_TYPE_ARRAY))
                return reply(kPlexauxResultRefused);
            return reply(info ? setDomainInfo(info, service, interface)
                              : clearDomainInfo(service, interface));
        }
        case kCommandAddRedirectedAddress:
            if (!privileged(request) || !hasString(request, "cache-interface-name"))
                return reply(kPlexauxResultRefused);
            return reply(addRedirectedAddress(request, interface));
        case kCommandRemoveRedirectedAddresses:
            if (!privileged(request) || !hasString(request, "cache-interface-name"))
                return reply(kPlexauxResultRefused);
            removeRedirectedAddresses(interface);
            return reply(kPlexauxResultSuccess);
        case kCommandAppUUIDs: {
            // There is no privilege test here because appUUIDReply weighs the client's
            // entitlements itself.
            relm_object_t data = appUUIDReply(request);
            if (!data) return reply(kPlexauxResultRefused);
            return reply(kPlexauxResultSuccess, data);
        }
        case kCommandClearUUIDCache:
            clearUUIDCache();
            return reply(kPlexauxResultSuccess);
        default:
            return reply(kPlexauxResultRefused);
    }
}

// Returns at once; the pruning runs later on the manager's queue. Without a manager there is no
// store to prune.
void queuePruneAppPaths(const relm_object_t& appIDs) {
    auto manager = PlexauxCacheManager::sharedCacheManager();
    if (!manager) return;
    // The block works on a copy, so the caller may change its dictionary afterwards. Null becomes
    // an empty dictionary, which drops every stored path.
    relm_object_t ids = appIDs ? relm_copy(appIDs) : relm_dictionary_create();
    // The waiting block does not keep the manager alive; if it is gone by then, nothing is done.
    std::weak_ptr<PlexauxCacheManager> weak = manager;
    dispatch_async(manager->queue(), [weak, ids] {
        if (auto self = weak.lock()) self->pruneAppPaths(ids);
    });
}
