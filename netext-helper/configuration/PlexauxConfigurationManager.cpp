/*
 * Serves the configuration requests of one client connection against the store shared by all
 * users. The first message builds the session: it fixes who the client is, which rights it holds
 * and the filter that narrows what it can see. Later messages pass one gate that checks those
 * rights and are then dispatched by operation number. Operations mostly ask the store
 * asynchronously and reply from its callback, on the session's own queue. The rights stay as set
 * at the start, while the filter's plug-in type is set again for each message that passes the
 * gate.
 */
#include "PlexauxConfigurationManager.h"

#include <algorithm>
#include <map>

#include "PlexauxCacheManager.h"
#include "PlexauxConfigurationMaintenance.h"
#include "PlexauxRelayManager.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationWorkspace.h"
#include "fundra/FKKeyedArchiver.h"
#include "libproc/libproc.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXEnlistra.h"
#include "plexon/PXIdentityKeychainItem.h"
#include "plexon/PXLog.h"
#include "plexon/PXResources.h"
#include "plexon/PXSigning.h"
#include "plexon/PXUser.h"
#include "policor/PQProfileConnection.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

constexpr int64_t kCodeOK = 0, kCodeTooLarge = 2, kCodeLoadFailed = 3, kCodeNotFound = 7,
                  kCodeInvalid = 8, kCodeNotAllowed = 10, kCodeMDMOnly = 21, kCodeBadRequest = 22;
constexpr int64_t kProfileSourceMDM = 2;
// Bound on one load request: 4096 identifiers are accepted, while 4097 get an OK reply without
// data.
constexpr size_t kMaxIdentifiers = 4096;

using Store = PXConfigurationManager;
// The manager is the same for all users, so keeping users apart depends on the "user-uuid" entry
// of the session's filter.
std::shared_ptr<Store> store() {
    return Store::sharedManagerForAllUsers();
}

// A null error means success, so the result of a store callback can be turned into a reply code
// directly.
int64_t codeOf(const FKErrorPtr& error) {
    return error ? error->code() : kCodeOK;
}

void reply(const relm_object_t& request, int64_t code, const relm_object_t& data = nullptr) {
    PlexauxServer::sendReplyToMessage(request, code, data);
}

// No data gives a null object, which makes the reply carry the code alone.
relm_object_t dataObject(const std::optional<FKData>& data) {
    return data ? relm_data_create(data->data(), data->size()) : nullptr;
}

// A keyed archive of the entries (secure coding).
std::optional<FKData> archiveOf(const std::vector<std::pair<const char*, FKValue>>& entries) {
    // Registration comes before the encoding because the entries may hold PXConfiguration objects.
    PXConfiguration::registerSecureCoding();
    FKKeyedArchiver archiver(true);
    for (const auto& [key, value] : entries) archiver.encodeObject(value, key);
    return archiver.encodedData();
}

// The bytes are copied, so the result may outlive the message. A missing key gives nothing, which
// callers can tell apart from data that is present but empty.
std::optional<FKData> messageData(const relm_object_t& message, const char* key) {
    size_t length = 0;
    const void* bytes = relm_dictionary_get_data(message, key, &length);
    if (!bytes) return std::nullopt;
    auto p = static_cast<const uint8_t*>(bytes);
    return FKData(p, p + length);
}

// The parts that a session entitled only through an app group may save. DNS settings and path
// rules do not count, so a configuration holding nothing else is refused for such a session.
bool isProviderPart(const PXConfiguration& c) {
    return c.VPN || c.appVPN || c.contentFilter || c.dnsProxy || c.relay;
}

// A missing entitlement becomes a none value. The type tests of the callers then fail and the
// right is not granted.
FKValue entitlement(const relm_connection_t& c, const char* key) {
    relm_object_t v = relm_connection_copy_entitlement_value(c, key);
    return v ? FKRelmValueFromMessageValue(v) : FKValue();
}

}  // namespace

// Copies the 16 bytes out of the message, so the UUID does not depend on the message staying
// alive.
std::optional<FKUUID> configurationMessageUUID(const relm_object_t& message, const char* key) {
    const uint8_t* bytes = relm_dictionary_get_uuid(message, key);
    if (!bytes) return std::nullopt;
    FKUUID::Bytes b{};
    std::copy(bytes, bytes + 16, b.begin());
    return FKUUID(b);
}

// A null attribute makes the queue serial, so callbacks delivered on it for one session run one at
// a time.
PlexauxConfigurationManager::PlexauxConfigurationManager()
    : queue_(dispatch_queue_create("PlexauxConfigurationManager", nullptr)) {}

// The name and the factory by which a session is made from a client's first message. The static is
// built once, on first use, and the factory may return null to refuse the client.
const PlexauxDelegateClass& PlexauxConfigurationManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxConfigurationManager",
        [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            return initWithFirstMessage(first);
        }};
    return cls;
}

// Returns null when the message has no connection or the client has no signing identifier. A
// client with no entitlement still gets a session, and its operations are refused later in
// handleMessage. The order of the entitlement checks matters, since later ones build on or
// override the results of earlier ones.
std::shared_ptr<PlexauxConfigurationManager> PlexauxConfigurationManager::initWithFirstMessage(
    const relm_object_t& first) {
    relm_connection_t peer = relm_dictionary_get_remote_connection(first);
    if (!peer) return nullptr;
    auto s = std::make_shared<PlexauxConfigurationManager>();
    pid_t pid = relm_connection_get_pid(peer);
    uid_t euid = relm_connection_get_euid(peer);
    s->userUUID_ = PXCopyUserUUIDFromRelmEUID(euid);
    s->userUID_ = euid;
    s->bundleID_ = PXCopySigningIdentifierForRelmMessage(first);

    FKValue languages =
        FKRelmValueFromMessageValue(relm_dictionary_get_value(first, "preferred-languages"));
    if (const FKArray* a = languages.asArray(); a && !a->empty()) {
        std::vector<std::string> list;
        // Elements that are not strings are skipped, without rejecting the rest of the list.
        for (const FKValue& v : *a)
            if (v.isString()) list.push_back(*v.asString());
        PXResourcesSetPreferredLanguages(list);
    }
    if (s->bundleID_.empty()) {
        os_log_error(px_log_obj(), "Operation failed, client is not signed");
        return nullptr;
    }
    bool isExtension = relm_connection_is_extension(peer);
    // An extension acts for its containing app. The bundle identifier is replaced before the
    // entitlement checks below because they copy it into applicationID_, which decides what the
    // session owns. If no containing bundle is found, the extension's own identifier stays.
    if (isExtension) {
        os_log_info(px_log_obj(), "Client is an extension with bundle identifier %@",
                    s->bundleID_.c_str());
        auto proxy = RGExtorraProxy::extorraProxyForIdentifier(s->bundleID_);
        if (proxy && proxy->containingBundle())
            s->bundleID_ = proxy->containingBundle()->bundleIdentifier();
        os_log_info(px_log_obj(), "Containing app for extension is %@", s->bundleID_.c_str());
    }
    char processName[65] = {0};  // at most 64 bytes of name
    // The name appears in log messages and falls back to the process number in decimal, so a
    // process 412 without a readable name is logged as "412".
    s->clientName_ =
        proc_name(pid, processName, sizeof processName) > 0 ? processName : std::to_string(pid);

    // This entitlement admits the session but gives no provider permission, so saving or removing
    // a configuration with a plug-in type is still refused. The value "allow-vpn" has to be the
    // first element of the array.
    FKValue vpnAPIValue = entitlement(peer, "com.korvane.developer.networking.vpn.api");
    const FKArray* vpnAPI = vpnAPIValue.asArray();
    if (vpnAPI && !vpnAPI->empty() && (*vpnAPI)[0] == FKValue("allow-vpn")) {
        s->applicationID_ = s->bundleID_;
        s->entitled_ = true;
    }
    std::vector<std::string> groups;
    FKValue groupsValue = entitlement(peer, "com.korvane.security.application-groups");
    // The list is taken whole or not at all: a single element that is not a string leaves the
    // groups empty.
    if (const FKArray* a = groupsValue.asArray();
        a && !a->empty() && std::all_of(a->begin(), a->end(), [](auto& v) { return v.isString(); }))
        for (const FKValue& v : *a) groups.push_back(*v.asString());
    // The full right, which includes provider configurations. An app keeps its groups so that save
    // can register them under its identifier. An extension is marked as group entitled instead, so
    // it cannot remove configurations and needs a signature to save, unless the platform right
    // below lifts this.
    if (PXGetEntitlement(entitlement(peer, "com.korvane.developer.networking.plexon"))) {
        s->applicationID_ = s->bundleID_;
        s->entitled_ = s->hasProviderPermission_ = true;
        if (isExtension)
            s->appGroupEntitled_ = true;
        else
            s->appGroups_ = groups;
    } else if (!s->entitled_ && !groups.empty()) {
        // Reached only when neither entitlement above applied. The store's map leads from a group
        // to the app that registered it, and the session then works under that app's identifier
        // instead of its own. The first group with an entry wins: with groups A and B and an entry
        // only for B, the app of B is taken.
        bool changed = false;
        FKValue map = store()->copyAppGroupMapDidChange(&changed);
        for (const std::string& g : groups) {
            FKValue app = map.objectForKey(g);
            if (!app.isString()) continue;
            s->applicationID_ = *app.asString();
            s->entitled_ = s->hasProviderPermission_ = s->appGroupEntitled_ = true;
            break;
        }
    }
    bool noAppFilter = relm_dictionary_get_bool(first, "no-app-filter");
    // The platform right: counted only as the boolean true or the grade "super".
    FKValue platform = entitlement(peer, kConfigurationEntitlement);
    // "super" includes the platform right and adds more: it opens the identity fetch and lets
    // finishSave skip the user's approval. Any other string grants nothing here.
    bool isSuper = platform.isString() && *platform.asString() == "super";
    if (platform.asBool().value_or(false) || isSuper) {
        s->entitled_ = s->hasProviderPermission_ = s->platformEntitled_ = true;
        s->superEntitled_ = isSuper;
        // Without an application identifier the filter gets no "application-id" entry, and save
        // skips the ownership check.
        if (noAppFilter) s->applicationID_.reset();
        // A platform session is not held to the limits of group entitlement, even if an earlier
        // step set them.
        s->appGroupEntitled_ = false;
    }
    // A client carrying this entitlement counts as a development version, for which save relaxes
    // some rules on content filters and DNS proxies.
    s->isDevelopment_ = entitlement(peer, "get-task-allow").asBool().value_or(false);
    // Only platform sessions may drop the user and app filter.
    if (!noAppFilter || !s->platformEntitled_) s->filter_["user-uuid"] = FKValue(s->userUUID_);
    // Set last, once the steps above have settled which app the session stands for, if any.
    if (s->applicationID_) s->filter_["application-id"] = FKValue(*s->applicationID_);
    os_log_info(px_log_obj(),
                "Created a new configuration delegate with name = %@, bundleID = %@, "
                "applicationID = %@, entitled = %d, hasProviderPermission = %d",
                s->clientName_.c_str(), s->bundleID_.c_str(),
                s->applicationID_ ? s->applicationID_->c_str() : "(null)", int(s->entitled_),
                int(s->hasProviderPermission_));
    return s;
}

// The common gate for all operations. Operation 0 is left without a reply, and a session without
// any entitlement is told that it is not allowed. The check for the identity fetch also stands
// here, before dispatch.
void PlexauxConfigurationManager::handleMessage(const relm_object_t& message) {
    int64_t operation = relm_dictionary_get_int64(message, "config-operation");
    if (operation == 0) return;
    if (!entitled_) return reply(message, kCodeNotAllowed);
    if (operation == kConfigOperationFetchIdentities && !superEntitled_) {
        os_log_error(px_log_obj(),
                     "Rejecting fetch-identities operation from non-super-entitled app %@",
                     clientName_.c_str());
        return reply(message, kCodeNotAllowed);
    }
    // The filter outlives the message, so the type is either replaced or erased here. Otherwise
    // the type of one request would go on narrowing the next one.
    if (const char* type = relm_dictionary_get_string(message, "config-plugin-type"))
        filter_["plugin-types"] = FKValue(FKArray{FKValue(type)});
    else
        filter_.erase("plugin-types");
    runOperation(operation, message);
}

// An operation number that is not listed ends here without a reply.
void PlexauxConfigurationManager::runOperation(int64_t operation, const relm_object_t& m) {
    switch (operation) {
        case kConfigOperationLoadIndex:
            return loadIndex(m);
        case kConfigOperationLoadConfigurations:
            return loadConfigurations(m);
        case kConfigOperationSave:
            return save(m);
        case kConfigOperationRemove:
            return remove(m);
        case kConfigOperationFetchIdentities:
            return fetchIdentities(m);
        case kConfigOperationAggregateRules:
            return aggregateRules(m);
        case kConfigOperationLocalAuthentication:
            return localAuthentication(m);
        case kConfigOperationEndpointBroker:
            return endpointBroker(m);
        case kConfigOperationPluginInfo:
            return pluginInfo(m);
        case kConfigOperationAppDomains:
            return appDomains(m);
        case kConfigOperationSync:
            return sync(m);
        case kConfigOperationEnable:
            return enable(m);
        case kConfigOperationVPNOwnership:
            return vpnOwnership(m);
        case kConfigOperationLocalNetwork:
            return localNetwork(m);
        default:
            return;
    }
}

void PlexauxConfigurationManager::loadIndex(const relm_object_t& message) {
    store()->loadIndexWithFilter(filter_, queue_, [message](FKValue index, uint64_t generation) {
        std::vector<std::pair<const char*, FKValue>> entries;
        // A none index is left out, so the archive then holds the generation alone.
        if (!index.isNone()) entries.emplace_back("config-index", index);
        entries.emplace_back("config-generation", FKValue(int64_t(generation)));
        reply(message, kCodeOK, dataObject(archiveOf(entries)));
    });
}

void PlexauxConfigurationManager::loadConfigurations(const relm_object_t& message) {
    auto data = messageData(message, "config-ids-data");
    if (!data) return;
    // Only arrays and UUIDs may be decoded from the client's bytes, and elements that are not
    // UUIDs are skipped below.
    FKValue ids =
        FKKeyedUnarchiver::unarchivedObjectOfClasses({FKArrayClassName, FKUUIDClassName}, *data);
    const FKArray* a = ids.asArray();
    if (!a || a->size() > kMaxIdentifiers) return reply(message, kCodeOK);
    std::vector<FKUUID> identifiers;
    for (const FKValue& v : *a)
        if (auto u = v.asUUID()) identifiers.push_back(*u);
    store()->loadConfigurations(
        &identifiers, filter_, queue_,
        [message](PXConfigurations configs, FKErrorPtr error, FKValue) {
            // Finding nothing is no error in itself: the code is OK unless the store reported one,
            // and no archive is sent.
            if (configs.empty()) return reply(message, codeOf(error));
            FKArray out;
            for (const auto& c : configs) {
                // Passwords are filled into a copy, so they reach the reply without being added to
                // the object the store handed over.
                auto copy = c->copy();
                copy->copyPasswordsFromSystemKeychain();
                out.emplace_back(copy);
            }
            reply(message, codeOf(error),
                  dataObject(archiveOf({{"config-objects", FKValue(std::move(out))}})));
        });
}

// Runs its checks in a fixed order and replies at the first that fails: size, group entitlement, a
// readable configuration, plug-in type, provider permission, then the rules for content filters,
// DNS proxies and DNS settings. What passes goes to finishSave, for an app only after its
// ownership has been checked.
void PlexauxConfigurationManager::save(const relm_object_t& message) {
    const char* name = clientName_.c_str();
    auto data = messageData(message, "config-data");
    // The size is tested before decoding, so an oversized archive is never unpacked.
    if (data && data->size() > kMaxConfigurationDataBytes) {
        os_log_error(px_log_obj(), "%@ configuration is too large: %lu", name,
                     (unsigned long)data->size());
        return reply(message, kCodeTooLarge);
    }
    PXConfigurationPtr c;
    if (data && !data->empty()) {
        PXConfiguration::registerSecureCoding();
        if (auto decoder = FKKeyedUnarchiver::initForReadingFromData(*data)) {
            auto object = decoder->decodeObjectOfClasses({"PXConfiguration"}, "config-object")
                              .asObject<PXConfiguration>();
            // An object is accepted only if the decoder reports no error. Otherwise c stays null,
            // which is answered further down as an invalid configuration.
            if (object && !decoder->error()) c = object->copy();
        }
    }
    std::optional<FKData> signature = messageData(message, "config-signature");
    // Empty data counts as no signature, so the checks below need only one test.
    if (signature && signature->empty()) signature.reset();
    // A session entitled only through a group may change provider configurations it has a
    // signature for, but not create new ones. c can still be null here, so its parts are looked at
    // only if it exists.
    if (appGroupEntitled_) {
        if (!signature) {
            os_log_error(
                px_log_obj(),
                "%@ cannot create new configurations because it is only app group entitled", name);
            return reply(message, kCodeNotAllowed);
        }
        if (c && !isProviderPart(*c)) {
            os_log_error(
                px_log_obj(),
                "Configuration type of %@ does not allow modification by app group entitled apps",
                name);
            return reply(message, kCodeNotAllowed);
        }
    } else if (!appGroups_.empty() && applicationID_) {
        // This fills the map that initWithFirstMessage consults, so a later client that has just
        // one of these groups can be tied to this app.
        store()->addGroups(appGroups_, *applicationID_);
    }
    if (!c) {
        os_log_error(px_log_obj(), "%@ cannot save a configuration, no configuration provided",
                     name);
        return reply(message, kCodeInvalid);
    }
    // An absent type and an empty one differ. Absent means that the client makes no claim and
    // nothing is compared, while an empty type must match an empty pluginType. A client naming a
    // type cannot save a configuration of another type, nor one without a type.
    const char* typeText = relm_dictionary_get_string(message, "config-plugin-type");
    std::string messageType = typeText ? typeText : "";
    if (typeText && c->pluginType != messageType) {
        os_log_error(
            px_log_obj(),
            "%@ trying to save a configuration with a bad plugin type (%@), plugin type for "
            "this client is %@",
            name, c->pluginType.c_str(), messageType.c_str());
        return reply(message, kCodeNotAllowed);
    }
    // Either sign is enough: a type named in the message or one held by the configuration.
    // Sessions admitted by the VPN entitlement alone stop here.
    bool isProvider = typeText || !c->pluginType.empty();
    if (isProvider && !hasProviderPermission_) {
        os_log_error(px_log_obj(), "%@ is not allowed to save provider-based configurations", name);
        return reply(message, kCodeNotAllowed);
    }
    const char* product = "Nerith";
    if (c->contentFilter) {
        // An app outside development needs a signature for a content filter. Sessions without an
        // application identifier are not held to this rule.
        if (!signature && !isDevelopment_ && applicationID_) {
            os_log_error(
                px_log_obj(),
                "%@ trying to create a content filter configuration through an app. Creating "
                "a content filter configuration is only allowed through profile in "
                "production version of %@.",
                name, product);
            return reply(message, kCodeNotAllowed);
        }
        bool supervised = PQProfileConnection::sharedConnection()->isSupervised();
        // An unsupervised device takes a content filter only with an external identifier or from a
        // development app. The second case is allowed but logged as a warning.
        if (!supervised && c->externalIdentifier.empty()) {
            if (isDevelopment_ && applicationID_) {
                os_log(
                    px_log_obj(),
                    "Warning: allowing creation/modification of a content filter configuration on "
                    "non-supervised device because the requesting app (%@) is a development "
                    "version. This will not be allowed for the production version of %@",
                    name, product);
            } else {
                os_log_error(
                    px_log_obj(),
                    "%@ trying to save a content filter configuration on an unsupervised device",
                    name);
                return reply(message, kCodeNotAllowed);
            }
        }
        // With an external identifier the source has to be MDM, unless the session is super
        // entitled. A missing source counts as 0, which is not 2, so it is refused as well.
        if (!superEntitled_ && !c->externalIdentifier.empty() &&
            c->profileSource.value_or(0) != kProfileSourceMDM) {
            os_log_error(px_log_obj(),
                         "%@ perApp content filter configuration can only be created via MDM",
                         name);
            return reply(message, kCodeMDMOnly);
        }
    }
    // Without a profile source, a development or platform client may save. With a source, a
    // signature is enough, and without one the client needs the platform right and the source must
    // be MDM. A platform session sending source 1 unsigned is therefore told that only MDM may do
    // this.
    if (c->dnsProxy && c->grade != 2) {
        if (!c->profileSource) {
            if (!isDevelopment_ && !platformEntitled_) {
                os_log_error(px_log_obj(),
                             "The production version of %@ is not allowed to create DNS proxy "
                             "configurations. Use MDM to create DNS Proxy configurations for the "
                             "production version of %@.",
                             name, product);
                return reply(message, kCodeNotAllowed);
            }
        } else if (!signature && !(platformEntitled_ && *c->profileSource == kProfileSourceMDM)) {
            os_log_error(px_log_obj(), "DNS Proxy configurations can only be created via MDM");
            return reply(message, kCodeMDMOnly);
        }
    }
    if (c->dnsSettings && c->grade == 1 && applicationID_) {
        os_log_error(px_log_obj(),
                     "%@ trying to create an enterprise DNS Settings configuration through an app. "
                     "Creating an enterprise DNS Settings configuration is only allowed through "
                     "profile.",
                     name);
        return reply(message, kCodeNotAllowed);
    }
    // With no application identifier there is no owner to compare, so the save goes on at once.
    if (!applicationID_) return finishSave(c, signature, message, isProvider, typeText != nullptr);
    // A save for an app may not take over a configuration another app (or a profile) owns.
    auto self = shared_from_this();
    bool namedType = typeText != nullptr;
    // The callback holds the session through self, so it stays alive until the store answers. The
    // values worked out from the message are passed along because finishSave needs them.
    store()->loadConfigurationWithID(
        c->identifier, queue_,
        [self, c, signature, message, isProvider, namedType](PXConfigurationPtr existing,
                                                             FKErrorPtr) {
            // No existing configuration means a new one, which may be saved. One with an empty
            // owner also differs from the application identifier and is refused.
            if (existing && existing->application != *self->applicationID_) {
                os_log_error(px_log_obj(),
                             "%@ is not allowed to modify configuration %@ of another app",
                             self->clientName_.c_str(), c->identifier.UUIDString().c_str());
                return reply(message, kCodeNotAllowed);
            }
            self->finishSave(c, signature, message, isProvider, namedType);
        });
}

// The last step of a save, entered once the checks in save have passed. It stamps the owner, then
// either hands over to the approval request or writes to disk.
void PlexauxConfigurationManager::finishSave(const PXConfigurationPtr& c,
                                             const std::optional<FKData>& signature,
                                             const relm_object_t& message, bool isProvider,
                                             bool namedType) {
    if (applicationID_) {
        // The owner is set from the session, so whatever application the client put into the
        // configuration is replaced.
        c->application = *applicationID_;
        if (auto app = PXEnlistra::bundleProxyForIdentifier(*applicationID_, userUID_, nullptr))
            c->applicationName = app->localizedName();
    }
    if (!superEntitled_ && !c->dnsSettings) {
        // An app needs approval for a configuration without a plug-in type, and for one whose type
        // is not a legacy type. With a legacy type it needs approval only for a content filter
        // whose type the message named. That last case is also the only one that applies to a
        // session without an application. DNS settings and super sessions do not come this far.
        bool needsConsent =
            (c->contentFilter && namedType) || (applicationID_ && !isProvider) ||
            (applicationID_ && !PXTunnelProviderProtocol::isLegacyPluginType(c->pluginType));
        if (needsConsent) return requestSaveApproval(c, signature, message);
    }
    if (isProvider && (c->appVPN || c->contentFilter || c->dnsProxy))
        applyTestAppMapping(c->pluginType, *c);
    // The client hears the outcome from the callback, so an OK is sent only after the store has
    // reported no error.
    store()->saveConfigurationToDisk(c, signature, userUUID_, false, queue_,
                                     [message](FKErrorPtr e) { reply(message, codeOf(e)); });
}

// Looks the configuration up through the session's filter, checks provider permission and then
// deletes it. Sessions entitled only through a group are refused at the start, since they act
// under another app's identifier.
void PlexauxConfigurationManager::remove(const relm_object_t& message) {
    if (appGroupEntitled_) {
        os_log_error(
            px_log_obj(),
            "%@ is not allowed to remove configurations because it is only app group entitled",
            clientName_.c_str());
        return reply(message, kCodeNotAllowed);
    }
    auto id = configurationMessageUUID(message, "config-identifier");
    if (!id) return reply(message, kCodeInvalid);
    os_log_info(px_log_obj(), "%@ is removing configuration %@", clientName_.c_str(),
                id->UUIDString().c_str());
    // The session's filter decides what it may remove: another app's or a managed
    // configuration is not found for it.
    std::vector<FKUUID> ids{*id};
    auto self = shared_from_this();
    store()->loadConfigurations(
        &ids, filter_, queue_, [self, message](PXConfigurations found, FKErrorPtr, FKValue) {
            if (found.empty()) return reply(message, kCodeNotFound);
            PXConfigurationPtr c = found.front();
            // The type is known only after loading, so this permission cannot be checked before
            // the lookup.
            if (!c->pluginType.empty() && !self->hasProviderPermission_) {
                os_log_error(px_log_obj(),
                             "%@ is not allowed to remove provider-based configurations",
                             self->clientName_.c_str());
                return reply(message, kCodeNotAllowed);
            }
            // Done before the removal, while the configuration with its relay references is at
            // hand.
            dropRelayIdentityCache(*c);
            std::string key = c->identifier.UUIDString();
            // The cache entry goes only if the removal succeeded. It is dropped on the cache's own
            // queue, and the reply does not wait for that. The callback needs just the key, so it
            // holds the string and not the configuration.
            store()->removeConfigurationFromDisk(c, self->queue_, [message, key](FKErrorPtr e) {
                if (!e)
                    if (auto cache = PlexauxCacheManager::sharedCacheManager())
                        dispatch_async(cache->queue(),
                                       [cache, key] { cache->removeServiceEntry(key); });
                reply(message, codeOf(e));
            });
        });
}

void PlexauxConfigurationManager::fetchIdentities(const relm_object_t& message) {
    // handleMessage has already required the super right. Here the session must also stand for no
    // app, so a client whose other entitlements gave it an application identifier has to open its
    // session with "no-app-filter".
    if (applicationID_ || appGroupEntitled_) return reply(message, kCodeNotAllowed);
    FKValue list =
        PXIdentityKeychainItem::copyIdentities(messageData(message, "identity-reference"), 0);
    reply(message, kCodeOK, list.isNone() ? nullptr : FKRelmMessageValueFromValue(list));
}

// The filter for reads across configurations. A platform session gets an empty one and sees
// everything. Others keep their user and application limits but lose the plug-in type, so a type
// sent with the message does not narrow the result. The copy leaves filter_ as it is.
FKDictionary PlexauxConfigurationManager::readAllFilter() const {
    if (platformEntitled_) return {};
    FKDictionary filter = filter_;
    filter.erase("plugin-types");
    return filter;
}

// Merges the path rules of enabled path controllers into one record for each signing identifier.
// Behaviours are collected side by side with the grade of their configuration, while the flags are
// joined: once one rule sets a flag, it stays set.
void PlexauxConfigurationManager::aggregateRules(const relm_object_t& message) {
    store()->loadConfigurations(
        nullptr, readAllFilter(), queue_, [message](PXConfigurations all, FKErrorPtr, FKValue) {
            struct Aggregate {
                FKArray behaviors;
                bool denyCellularFallback = false, denyMulticast = false,
                     multicastPreference = false;
            };
            std::map<std::string, Aggregate> rules;
            for (const auto& c : all) {
                if (!c->pathController || !c->pathController->enabled) continue;
                const auto& pc = *c->pathController;
                // The first default rule of this configuration, or null if there is none. It
                // points into the rule list, which is not changed during the loop.
                const PXPathRule* def = nullptr;
                for (const auto& r : pc.pathRules)
                    if (r.isDefault) {
                        def = &r;
                        break;
                    }
                for (const auto& r : pc.pathRules) {
                    // The entry is created even when route rules are ignored, so the identifier
                    // still appears with its flags and an empty list of behaviours.
                    Aggregate& a = rules[r.matchSigningIdentifier];
                    if (!pc.ignoreRouteRules)
                        a.behaviors.emplace_back(
                            FKDictionary{{"Grade", FKValue(c->grade)},
                                         {"CellularBehavior", FKValue(r.cellularBehavior)},
                                         {"WiFiBehavior", FKValue(r.wifiBehavior)}});
                    if (r.denyCellularFallback) a.denyCellularFallback = true;
                    if (r.denyMulticast || (def && def->denyMulticast)) a.denyMulticast = true;
                    // The default rule passes on its preference only if it also denies multicast.
                    // With both set there, a rule that sets neither ends up with both. If the
                    // default has the preference without the denial, it adds nothing to the other
                    // rules.
                    if (r.multicastPreference ||
                        (def && def->denyMulticast && def->multicastPreference))
                        a.multicastPreference = true;
                }
            }
            FKArray out;
            // The map is ordered by identifier, so the output is too. The behaviours are moved
            // out, as the map is not read again.
            for (auto& [id, a] : rules)
                out.emplace_back(
                    FKDictionary{{"MatchSigningIdentifier", FKValue(id)},
                                 {"Behaviors", FKValue(std::move(a.behaviors))},
                                 {"DenyCellularFallback", FKValue(a.denyCellularFallback)},
                                 {"DenyMulticast", FKValue(a.denyMulticast)},
                                 {"MulticastPreference", FKValue(a.multicastPreference)}});
            reply(message, kCodeOK,
                  dataObject(archiveOf({{"config-aggregate-rules", FKValue(std::move(out))}})));
        });
}

// Asks the configuration clients of the given name, one after another, for an endpoint and passes
// on the first one received. A missing name or server is answered as a bad request.
void PlexauxConfigurationManager::endpointBroker(const relm_object_t& message) {
    const char* clientName = relm_dictionary_get_string(message, "client-name");
    auto server = PlexauxServer::sharedServer();
    if (!clientName || !server) return reply(message, kCodeBadRequest);
    // The list is fetched once and shared by the callbacks, so an index keeps its meaning while
    // answers are awaited.
    auto clients = std::make_shared<std::vector<std::shared_ptr<PlexauxClient>>>(
        server->configurationClientsWithName(clientName));
    auto next = std::make_shared<std::function<void(size_t)>>();
    dispatch_queue_t queue = queue_;
    *next = [clients, next, message, queue](size_t i) {
        if (i >= clients->size()) {
            *next = nullptr;  // ends the cycle of the walk
            return reply(message, kCodeBadRequest);
        }
        relm_object_t ask = relm_dictionary_create();
        relm_dictionary_set_int64(ask, "config-operation", kConfigOperationEndpointBroker);
        relm_connection_send_message_with_reply(
            (*clients)[i]->connection(), ask, queue, [next, message, i](relm_object_t answer) {
                // An answer counts only if it is a dictionary with result code 0 that holds an
                // endpoint. Anything else, a null answer included, moves on to the next client.
                if (answer && relm_get_type(answer) == RELM_TYPE_DICTIONARY &&
                    relm_dictionary_get_int64(answer, kPlexauxResultCodeKey) == 0) {
                    relm_object_t endpoint =
                        relm_dictionary_get_value(answer, kPlexauxResultDataKey);
                    if (endpoint && relm_get_type(endpoint) == RELM_TYPE_ENDPOINT) {
                        *next = nullptr;
                        return reply(message, kCodeOK, endpoint);
                    }
                }
                (*next)(i + 1);
            });
    };
    (*next)(0);
}

void PlexauxConfigurationManager::pluginInfo(const relm_object_t& message) {
    const char* typeText = relm_dictionary_get_string(message, "config-plugin-type");
    if (!typeText) return reply(message, kCodeOK);
    std::string type = typeText;
    FKValue found;
    // The block captures locals by reference and found is read right after the call, so this
    // relies on the enumeration finishing before it returns.
    RGApplicationWorkspace::defaultWorkspace()->enumerateApplicationsOfType(
        0, [&](const std::shared_ptr<RGApplicationRecord>& app, bool* stop) {
            FKValue types = app->entitlementValueForKey("com.korvane.networking.vpn.configuration");
            const FKArray* a = types.asArray();
            // An app matches if its entitlement lists the requested type. The search ends at the
            // first app that gives a result.
            if (!a || a->empty() || std::find(a->begin(), a->end(), FKValue(type)) == a->end())
                return;
            FKDictionary d;
            for (const auto& plugin : app->plugins()) {
                FKValue protocol = plugin->infoDictionary().objectForKey("PlexonProviderProtocol");
                if (protocol == FKValue("com.korvane.plexon.app-proxy"))
                    d["HasAppProxy"] = FKValue(true);
            }
            // Packet tunnels are looked for only when no app proxy was found, so an app with both
            // kinds of plug-in reports HasAppProxy alone.
            if (d.empty())
                for (const auto& plugin : app->plugins())
                    if (plugin->infoDictionary().objectForKey("PlexonProviderProtocol") ==
                        FKValue("com.korvane.plexon.packet-tunnel"))
                        d["HasPacketTunnel"] = FKValue(true);
            // For a type beginning with "com.korvane." an app with neither kind of plug-in is
            // passed over and the search goes on. For other types the app's own details are added,
            // so such an app is still a result.
            if (type.rfind("com.korvane.", 0) == 0 && d.empty()) return;
            if (!(type.rfind("com.korvane.", 0) == 0)) {
                d["PluginType"] = FKValue(app->bundleIdentifier());
                d["LegacyPluginTypes"] = types;
                d["AppName"] = FKValue(app->localizedName());
            }
            found = FKValue(std::move(d));
            *stop = true;
        });
    reply(message, kCodeOK, found.isNone() ? nullptr : FKRelmMessageValueFromValue(found));
}

void PlexauxConfigurationManager::appDomains(const relm_object_t& message) {
    const char* bundle = relm_dictionary_get_string(message, "bundle-id");
    std::string bundleID = bundle ? bundle : "";
    bool one = relm_dictionary_get_bool(message, "one-per-configuration");
    // Kept apart from the string because a missing identifier is stored as "". Without one, the
    // reply is an empty array.
    bool hasBundle = bundle != nullptr;
    store()->loadConfigurations(
        nullptr, readAllFilter(), queue_,
        [message, bundleID, one, hasBundle](PXConfigurations all, FKErrorPtr, FKValue) {
            relm_object_t out = relm_array_create();
            if (hasBundle)
                for (const auto& c : all) {
                    if (!c->appVPN || !c->appVPN->enabled) continue;
                    // Only the first rule matching the app counts in each configuration. If two
                    // configurations list domains a, b and c, d, the reply is a, b, c, d, or a, c
                    // with "one-per-configuration". Domains found in both appear twice.
                    for (const auto& rule : c->appVPN->appRules) {
                        if (rule.matchSigningIdentifier != bundleID) continue;
                        for (const auto& domain : rule.matchDomains) {
                            relm_array_append_value(out, relm_string_create(domain.c_str()));
                            if (one) break;
                        }
                        break;
                    }
                }
            reply(message, kCodeOK, out);
        });
}

void PlexauxConfigurationManager::sync(const relm_object_t& message) {
    // Synchronising touches every configuration: platform sessions only.
    if (!platformEntitled_) return reply(message, kCodeNotAllowed);
    FKValue ids = FKRelmValueFromMessageValue(relm_dictionary_get_value(message, "config-ids"));
    // A none result is sent as success without data.
    store()->syncConfigurationsWithSC(ids, queue_, [message](FKValue result) {
        reply(message, kCodeOK, result.isNone() ? nullptr : FKRelmMessageValueFromValue(result));
    });
}

// Switches a VPN configuration on or off in three chained steps: the index supplies the stored
// signature, the configuration is loaded by its identifier, and a changed copy is saved with that
// same signature.
void PlexauxConfigurationManager::enable(const relm_object_t& message) {
    auto id = configurationMessageUUID(message, "config-identifier");
    if (!id) {
        os_log_error(px_log_obj(), "Invalid configuration ID");
        return reply(message, kCodeBadRequest);
    }
    bool enabled = relm_dictionary_get_bool(message, "enabled");
    auto self = shared_from_this();
    FKUUID identifier = *id;
    // The session's filter applies to this step, while the load by identifier below takes none.
    // The index lookup is thus what limits which configurations the session can switch.
    store()->loadIndexWithFilter(
        filter_, queue_, [self, message, identifier, enabled](FKValue index, uint64_t) {
            FKValue signature = index.objectForKey(PXConfigurationIndexPropertiesKey)
                                    .objectForKey(identifier.UUIDString())
                                    .objectForKey(PXConfigurationIndexSignatureKey);
            if (!signature.isData()) {
                os_log_error(px_log_obj(), "No signature found for configuration identifier %@",
                             identifier.UUIDString().c_str());
                return reply(message, kCodeBadRequest);
            }
            // Copied because the signature is needed again in the save, after this callback has
            // returned.
            FKData sig = *signature.asData();
            store()->loadConfigurationWithID(
                identifier, self->queue_,
                [self, message, sig, enabled](PXConfigurationPtr c, FKErrorPtr e) {
                    if (!c || e) {
                        os_log_error(px_log_obj(), "Failed to load configuration with ID %@: %@",
                                     c ? c->identifier.UUIDString().c_str() : "",
                                     e ? e->localizedDescription().c_str() : "");
                        return reply(message, kCodeLoadFailed);
                    }
                    if (!c->VPN) {
                        os_log_error(px_log_obj(), "Configuration %@ is not a VPN configuration",
                                     c->identifier.UUIDString().c_str());
                        return reply(message, kCodeBadRequest);
                    }
                    // Nothing is written if the state is already as requested, so repeating a
                    // request has no further effect.
                    if (c->VPN->enabled == enabled) return reply(message, kCodeOK);
                    // The change is made on a copy, leaving the loaded object as it was. The
                    // passwords are filled in before the save so that the saved object carries
                    // them.
                    auto copy = c->copy();
                    copy->VPN->enabled = enabled;
                    copy->copyPasswordsFromSystemKeychain();
                    store()->saveConfigurationToDisk(
                        copy, sig, self->userUUID_, false, self->queue_,
                        [message, copy](FKErrorPtr error) {
                            // The client gets one code for every failed save, and the store's own
                            // description goes to the log.
                            if (error) {
                                os_log_error(px_log_obj(), "Failed to enable configuration %@: %@",
                                             copy->identifier.UUIDString().c_str(),
                                             error->localizedDescription().c_str());
                                return reply(message, kCodeBadRequest);
                            }
                            reply(message, kCodeOK);
                        });
                });
        });
}

void PlexauxConfigurationManager::vpnOwnership(const relm_object_t& message) {
    const char* bundle = relm_dictionary_get_string(message, "app-bundle-id");
    if (!bundle) {
        os_log_error(px_log_obj(), "Failed to check config, invalid bundle ID");
        return reply(message, kCodeBadRequest);
    }
    std::string bundleID = bundle;
    bool required = relm_dictionary_get_bool(message, "enable-required");
    // Sessions without the platform right see only their own configurations.
    store()->loadConfigurations(
        nullptr, readAllFilter(), queue_,
        [message, bundleID, required](PXConfigurations all, FKErrorPtr, FKValue) {
            for (const auto& c : all) {
                // The first configuration that fits settles the answer. An app whose only VPN
                // configuration is disabled gets OK without "enable-required" and not found with
                // it.
                if (!c->VPN || (required && !c->VPN->enabled) || c->application != bundleID)
                    continue;
                os_log_info(px_log_obj(), "%@ Bundle id %@ has VPN configuration%@", "",
                            bundleID.c_str(), required ? " (enabled)" : "");
                return reply(message, kCodeOK);
            }
            reply(message, kCodeNotFound);
        });
}

// Drops the key proxies of a configuration's relays when it is removed. Without a relay part there
// is nothing to do.
void PlexauxConfigurationManager::dropRelayIdentityCache(const PXConfiguration& c) {
    if (!c.relay) return;
    for (const auto& relay : c.relay->relays) {
        if (relay.identityReference.empty()) continue;
        // The certificates and the identity go into one list of their own. The block captures it
        // by value because it runs later on the main queue, when the configuration may be gone.
        std::vector<FKData> refs = relay.certificateReferences;
        refs.push_back(relay.identityReference);
        dispatch_async(dispatch_get_main_queue(),
                       [refs] { PlexauxRelayManager::removeRelayKeyProxies(refs); });
    }
}
