/*
 * Gathers what can be learned about a pid, an app identifier or both into one reply dictionary. A
 * pid is resolved first, through its code signature and process record, and may supply the
 * identifier; the identifier then leads to the app record for version and team. If the process
 * gave no executable UUID but an identifier is known, the lookup moves to the cache manager's
 * queue and the reply is sent from there. Facts that cannot be found are left out of a successful
 * reply.
 */
#include "PlexauxSourceAppInfo.h"

#include <cstring>

#include "PlexauxCacheManager.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationRecord.h"
#include "libproc/libproc.h"
#include "plexon/PXLog.h"
#include "plexon/PXSigning.h"
#include "relm/PeerRights.h"

namespace {

constexpr const char* kPxagentEntitlement = "com.korvane.private.pxagent";
constexpr size_t kMaxIdentifierBytes = 1024;

void reply(const relm_object_t& request, const relm_object_t& info) {
    PlexauxServer::sendReplyToMessage(request, kPlexauxResultSuccess, info);
}

// A nil UUID adds no key, so the receiver sees a missing "app-euuid" rather than sixteen zero
// bytes.
void setUUID(const relm_object_t& info, const FKUUID& uuid) {
    if (!uuid.isNil()) relm_dictionary_set_uuid(info, "app-euuid", uuid.bytes().data());
}

}  // namespace

const PlexauxDelegateClass& PlexauxSourceAppInfo::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxSourceAppInfo", [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            if (!c) return nullptr;
            // Either entitlement is enough. Otherwise the factory returns null, and the log names
            // the process when proc_name finds a name, else gives the pid alone.
            if (relm::holdsTrueEntitlement(c, kPrivilegedEntitlement) ||
                relm::holdsTrueEntitlement(c, kPxagentEntitlement))
                return std::make_shared<PlexauxSourceAppInfo>();
            pid_t pid = relm_connection_get_pid(c);
            char name[256] = {0};
            if (proc_name(pid, name, sizeof name) > 0)
                os_log_error(px_log_obj(),
                             "Denying connection from %s (%d) because it is missing the %s "
                             "entitlement and %s entitlement",
                             name, int(pid), kPrivilegedEntitlement, kPxagentEntitlement);
            else
                os_log_error(px_log_obj(),
                             "Denying connection from process %d because it is missing the %s "
                             "entitlement and %s entitlement",
                             int(pid), kPrivilegedEntitlement, kPxagentEntitlement);
            return nullptr;
        }};
    return cls;
}

void PlexauxSourceAppInfo::handleMessage(const relm_object_t& message) {
    pid_t pid = pid_t(uint32_t(relm_dictionary_get_uint64(message, "pid")));
    const char* given = relm_dictionary_get_string(message, "app-identifier");
    // An identifier over 1024 bytes counts as absent instead of failing the request: 1024 bytes
    // are kept, 1025 become empty, and a pid may still supply one.
    std::string identifier = given && std::strlen(given) <= kMaxIdentifierBytes ? given : "";
    if (pid == 0 && identifier.empty()) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }

    FKData cdHash;
    FKUUID executableUUID;
    if (pid != 0) {
        FKValue signing = px_copy_signature_info_for_pid(pid);
        if (signing.isDictionary()) {
            FKValue signingIdentifier = signing.objectForKey("SourceAppSigningIdentifier");
            // The caller's identifier takes precedence; the signing identifier only fills a gap.
            if (signingIdentifier.isString() && identifier.empty())
                identifier = *signingIdentifier.asString();
            if (const FKData* d = signing.objectForKey("SourceAppUniqueIdentifier").asData())
                cdHash = *d;
        }
        proc_uniqidentifierinfo info{};
        // proc_pidinfo returns the number of bytes it wrote, so only a full-size result means
        // p_uuid was filled in. Otherwise executableUUID stays nil, which sends a request with an
        // identifier to the cache lookup below.
        if (proc_pidinfo(pid, PROC_PIDUNIQIDENTIFIERINFO, 0, &info, sizeof info) ==
            PROC_PIDUNIQIDENTIFIERINFO_SIZE) {
            FKUUID::Bytes bytes{};
            std::memcpy(bytes.data(), info.p_uuid, 16);
            executableUUID = FKUUID(bytes);
            os_log_debug(px_log_obj(), "Found UUID: %s by lookup for pid: %d",
                         executableUUID.UUIDString().c_str(), int(pid));
        } else {
            os_log_error(px_log_obj(), "Could not convert from PID to UUID");
            os_log_debug(px_log_obj(), "Could not convert from PID (%d) to UUID", int(pid));
        }
    }

    relm_object_t info = relm_dictionary_create();
    if (!identifier.empty()) {
        // For "com.example.app", team "ABCDE12345" gives "ABCDE12345.com.example.app". With no app
        // record, no team or the ten-zero team the result is ".com.example.app".
        std::string qualified = "." + identifier;
        if (auto proxy = RGApplicationProxy::applicationProxyForIdentifier(identifier)) {
            if (std::string version = proxy->shortVersionString(); !version.empty())
                relm_dictionary_set_string(info, "version-string", version.c_str());
            std::string team = proxy->teamID();
            if (!team.empty() && team != "0000000000") qualified = team + qualified;
        }
        relm_dictionary_set_string(info, "app-identifier", qualified.c_str());
    }
    if (!cdHash.empty())
        relm_dictionary_set_data(info, "app-cd-hash", cdHash.data(), cdHash.size());

    if (!identifier.empty() && executableUUID.isNil()) {
        auto cache = PlexauxCacheManager::sharedCacheManager();
        if (!cache) return reply(message, info);
        // The block holds its own copies and never touches this handler, so it can run after
        // handleMessage has returned. It keeps the message because the reply is addressed through
        // it, and it replies with success even when no UUID is found.
        dispatch_async(cache->queue(), [cache, identifier, message, info] {
            PlexauxUUIDAnswer answer =
                cache->appUUIDsForIdentifier(identifier, std::nullopt, false, 0, true);
            if (answer.uuids && !answer.uuids->empty()) {
                os_log(px_log_obj(), "Found %lu UUID(s) by lookup for bundle id: %@",
                       (unsigned long)answer.uuids->size(), identifier);
                os_log_debug(px_log_obj(), "Found UUID: %@ for bundleID: %@", answer.uuids->front(),
                             identifier);
                // Several UUIDs may be found, but the reply has room for one, so the first is
                // used.
                setUUID(info, answer.uuids->front());
            }
            reply(message, info);
        });
        return;
    }
    setUUID(info, executableUUID);
    reply(message, info);
}
