/*
 * Answers requests for a relay's TLS identity or certificate, provided the stored configuration
 * named in the request refers to that item. A request is checked and copied first, then the
 * configuration is loaded and the answer is built on the main queue. Identities are handed out as
 * the endpoint of a key proxy, which is cached by persistent reference; certificates are sent as
 * bytes and not cached. The cache has no lock, so its use depends on staying on the main queue.
 */
#include "PlexauxRelayManager.h"

#include <algorithm>
#include <map>

#include "PlexauxServer.h"
#include "guardra/GvdCertificate.h"
#include "guardra/GvdItem.h"
#include "guardra/GvdKeyProxy.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXLog.h"

namespace {

constexpr uint64_t kIdentityEndpoint = 1;
constexpr uint64_t kCertificateData = 2;
constexpr int64_t kRelayNotFound = 2;
constexpr int64_t kRelayKeyProxyFailed = 12;
constexpr size_t kMaxReferenceBytes = 1024;
const std::string kClassName = "PlexauxRelayManager";

// Persistent identity reference -> key proxy; touched only on the main queue.
using KeyProxyCache = std::map<FKData, std::shared_ptr<GvdKeyProxy>>;
// Stays unset until the first proxy is stored, so code that only looks up or erases has to test it
// first.
std::optional<KeyProxyCache>& relayKeyProxyCache() {
    static std::optional<KeyProxyCache> cache;
    return cache;
}

void reply(const relm_object_t& request, int64_t code, const relm_object_t& data = nullptr) {
    PlexauxServer::sendReplyToMessage(request, code, data);
}

// On failure the result stays a default FKValue, so callers check status before they use it.
FKValue lookUp(const char* cls, const FKData& reference, OSStatus* status) {
    FKValue result;
    *status = GvdItemCopyMatching({{kGvdClass, FKValue(cls)},
                                   {kGvdValuePersistentRef, FKValue(reference)},
                                   {kGvdReturnRef, FKValue(true)}},
                                  &result);
    return result;
}

// Each path through here sends exactly one reply, including the failures, so the client isn't left
// waiting for an answer.
void answerRelayRequest(const relm_object_t& request, uint64_t command, const FKData& reference,
                        const PXConfigurationPtr& configuration, const FKErrorPtr& error) {
    if (error || !configuration) {
        os_log_error(px_log_obj(), "%@ loadConfigurationWithID failed. error: %@", kClassName,
                     error);
        return reply(request, kRelayNotFound);
    }
    if (!configuration->relay) {
        os_log_error(px_log_obj(), "%@ no relay found in configuration", kClassName);
        return reply(request, kRelayNotFound);
    }
    const auto& relays = configuration->relay->relays;
    if (command == kIdentityEndpoint) {
        // Comes before the cache lookup on purpose: a proxy cached for one configuration must not
        // be handed to a request whose configuration doesn't name that identity.
        if (std::none_of(relays.begin(), relays.end(),
                         [&](const PXRelay& r) { return r.identityReference == reference; })) {
            os_log_error(px_log_obj(), "%@ requested identity not found in relay configuration",
                         kClassName);
            return reply(request, kRelayNotFound);
        }
        auto& cache = relayKeyProxyCache();
        std::shared_ptr<GvdKeyProxy> proxy;
        bool created = false;
        if (cache) {
            auto it = cache->find(reference);
            if (it != cache->end()) proxy = it->second;
        }
        // Reached with no proxy on the first request for a reference, or after
        // removeRelayKeyProxies has dropped it.
        if (!proxy) {
            OSStatus status = 0;
            FKValue identity = lookUp(kGvdClassIdentity, reference, &status);
            if (status != errGvdSuccess) {
                os_log_error(px_log_obj(), "%@ GvdItemCopyMatching failed %d", kClassName,
                             int(status));
                return reply(request, kRelayNotFound);
            }
            proxy = GvdKeyProxy::initWithIdentity(identity.asObject<GvdIdentity>());
            created = true;
        }
        // Covers a proxy that couldn't be made as well as one, new or cached, that has no
        // endpoint.
        relm_object_t endpoint = proxy ? proxy->endpoint() : nullptr;
        if (!endpoint) {
            os_log_error(px_log_obj(), "%@ key proxy creation failed ", kClassName);
            return reply(request, kRelayKeyProxyFailed);
        }
        // Stored only once an endpoint is known to exist, so a failed creation isn't cached and
        // the next request tries again.
        if (created) {
            if (!cache) cache.emplace();
            (*cache)[reference] = proxy;
        }
        relm_object_t data = relm_dictionary_create();
        relm_dictionary_set_value(data, "relay-identity-relm-endpoint", endpoint);
        return reply(request, kPlexauxResultSuccess, data);
    }
    // handleMessage lets just two commands through, so what gets here is a certificate request.
    // The reference may belong to any relay of the configuration, but it has to be listed by one
    // of them.
    if (std::none_of(relays.begin(), relays.end(), [&](const PXRelay& r) {
            return std::find(r.certificateReferences.begin(), r.certificateReferences.end(),
                             reference) != r.certificateReferences.end();
        })) {
        os_log_error(px_log_obj(), "%@ requested certificate not found in relay configuration",
                     kClassName);
        return reply(request, kRelayNotFound);
    }
    OSStatus status = 0;
    FKValue certificate = lookUp(kGvdClassCertificate, reference, &status);
    if (status != errGvdSuccess) {
        os_log_error(px_log_obj(), "%@ GvdItemCopyMatching failed %d", kClassName, int(status));
        return reply(request, kRelayNotFound);
    }
    // The item was found but may still yield no data; that is answered as refused, not as not
    // found.
    std::optional<FKData> bytes = GvdCertificateCopyData(certificate.asObject<GvdCertificate>());
    if (!bytes) {
        os_log_error(px_log_obj(), "%@ GvdCertificateCopyData failed", kClassName);
        return reply(request, kPlexauxResultRefused);
    }
    relm_object_t data = relm_dictionary_create();
    relm_dictionary_set_data(data, "relay-certificate-data", bytes->data(), bytes->size());
    reply(request, kPlexauxResultSuccess, data);
}

}  // namespace

// A null connection is refused before the entitlement is looked up.
bool PlexauxRelayManager::verifyEntitlement(const relm_connection_t& connection) {
    return connection && PlexauxServer::connection(connection, kRelayIdentitiesEntitlement);
}

const PlexauxDelegateClass& PlexauxRelayManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxRelayManager", [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            // The entitlement is tested on the connection of the first message, before a handler
            // object exists; a null result means no handler is made.
            if (!verifyEntitlement(relm_dictionary_get_remote_connection(first))) return nullptr;
            return std::make_shared<PlexauxRelayManager>();
        }};
    return cls;
}

void PlexauxRelayManager::removeRelayKeyProxies(const std::vector<FKData>& persistentReferences) {
    auto& cache = relayKeyProxyCache();
    if (!cache) return;
    // Erasing a reference that isn't cached does nothing. For an erased one, the next identity
    // request looks the identity up again and builds a new proxy.
    for (const FKData& r : persistentReferences) cache->erase(r);
}

void PlexauxRelayManager::handleMessage(const relm_object_t& message) {
    os_log_info(px_log_obj(), "%@ processing Relay Manager message", kClassName);
    uint64_t command = relm_dictionary_get_uint64(message, "relay-command");
    // Other commands stop here, which lets answerRelayRequest treat everything but an identity
    // request as one for a certificate.
    if (command != kIdentityEndpoint && command != kCertificateData) return;
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(
        relm_dictionary_get_data(message, "relay-persistent-reference", &length));
    const uint8_t* configID = relm_dictionary_get_uuid(message, "relay-config-id");
    // The reference must have 1 to 1024 bytes and the configuration ID must be present; otherwise
    // the request is refused before anything is loaded.
    if (!bytes || length == 0 || length > kMaxReferenceBytes || !configID)
        return reply(message, kPlexauxResultRefused);
    // The reference is copied into its own buffer because the load finishes later, after this call
    // has returned.
    FKData reference(bytes, bytes + length);
    FKUUID::Bytes id{};
    std::copy(configID, configID + 16, id.begin());
    // The main queue is required here, since the callback reads and fills the key proxy cache. The
    // message is captured so that the reply can still be matched to it.
    PXConfigurationManager::sharedManagerForAllUsers()->loadConfigurationWithID(
        FKUUID(id), dispatch_get_main_queue(),
        [message, command, reference](PXConfigurationPtr configuration, FKErrorPtr error) {
            answerRelayRequest(message, command, reference, configuration, error);
        });
}
