// Save approval, pending saves finished by local authentication, and the local-network answer.
#include <map>
#include <mutex>

#include "PlexauxConfigurationManager.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationWorkspace.h"
#include "fundra/FKProcessShared.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXIdentityKeychainItem.h"
#include "plexon/PXLog.h"
#include "plexon/PXResources.h"

namespace {

// Result codes sent to clients in replies. Success is a plain 0, so none of these may become 0.
constexpr int64_t kCodeNotAllowed = 10, kCodeInvalid = 8, kCodeNoProtocol = 2,
                  kCodeNoPreference = 16, kCodeBadRequest = 22;
// The order an app may state for a transparent proxy when no stored configuration with the same
// identifier has one.
constexpr uint64_t kUnlimitedOrder = 2147483647;

std::shared_ptr<PXConfigurationManager> store() {
    return PXConfigurationManager::sharedManagerForAllUsers();
}

void reply(const relm_object_t& request, int64_t code, const relm_object_t& data = nullptr) {
    PlexauxServer::sendReplyToMessage(request, code, data);
}

// The warning and header go to the consent prompt; kind is plain text used in the log entry for a
// refused personal save.
struct PromptTexts {
    const char* warning;
    const char* header;
    const char* kind;
};
constexpr PromptTexts kDNSProxyTexts{"APP_WARNING_DNS_PROXY", "APP_WARNING_HEADER_DNS_PROXY",
                                     "DNS Proxy"};
constexpr PromptTexts kFilterTexts{"APP_WARNING_FILTER", "APP_WARNING_HEADER_FILTER",
                                   "content filter"};
constexpr PromptTexts kRelayTexts{"APP_WARNING_RELAY", "APP_WARNING_HEADER_RELAY", "Relay"};
constexpr PromptTexts kTransparentProxyTexts{
    "APP_WARNING_FILTER", "APP_WARNING_HEADER_TRANSPARENT_PROXY", "Transparent Proxy"};
constexpr PromptTexts kVPNTexts{"APP_WARNING_VPN", "APP_WARNING_HEADER_VPN", "VPN"};

// The first matching part wins, so a configuration with both a DNS proxy and a relay gets the DNS
// proxy text. Whatever has none of the three tested parts falls through to the VPN text.
std::string authenticationReason(const PXConfiguration& c) {
    const char* key = c.dnsProxy        ? "APP_AUTHEN_HEADER_DNS_PROXY"
                      : c.contentFilter ? "APP_AUTHEN_HEADER_FILTER"
                      : c.relay         ? "APP_AUTHEN_HEADER_RELAY"
                                        : "APP_AUTHEN_HEADER_VPN";
    return PXResourcesCopyLocalizedNSString(key, key);
}

// A serial queue that guards the pending table. The blocks run on it with dispatch_sync must not
// call back into the add or take functions, since a nested dispatch_sync on the same queue would
// deadlock.
dispatch_queue_t pendingQueue() {
    static FKNoDestroy<dispatch_queue_t> q(dispatch_queue_create("pending operations", nullptr));
    return q.get();
}
// Use this only inside a block on pendingQueue(). The key is the configuration identifier, so one
// configuration has at most one parked save, whichever session parked it.
std::map<FKUUID, PlexauxPendingOperation>& pendingTable() {
    static FKNoDestroy<std::map<FKUUID, PlexauxPendingOperation>> table;
    return table.get();
}

}  // namespace

// If save A is parked and save B arrives for the same identifier, B takes the slot and A's request
// gets 10. The old request is copied out inside the block and answered after it, so no reply is
// sent while the queue is held.
void PlexauxPendingOperationsAdd(const FKUUID& identifier, PlexauxPendingOperation operation) {
    relm_object_t replaced;
    dispatch_sync(pendingQueue(), [&] {
        auto& table = pendingTable();
        auto it = table.find(identifier);
        if (it != table.end()) replaced = it->second.requestMessage;
        // Moving the by-reference capture works because dispatch_sync returns only after the block
        // has run.
        table[identifier] = std::move(operation);
    });
    // A parked save that a newer one replaces would never be taken: answer it now.
    if (replaced) reply(replaced, kCodeNotAllowed);
}

// Lookup and erase happen in one block, so two callers cannot both get the same save. The caller
// that receives the entry takes over the duty to answer its requestMessage; nullopt means nothing
// was parked under the identifier.
std::optional<PlexauxPendingOperation> PlexauxPendingOperationsTake(const FKUUID& identifier) {
    std::optional<PlexauxPendingOperation> out;
    dispatch_sync(pendingQueue(), [&] {
        auto& table = pendingTable();
        auto it = table.find(identifier);
        if (it == table.end()) return;
        // The move has to precede the erase, which destroys the stored entry.
        out = std::move(it->second);
        table.erase(it);
    });
    return out;
}

void PlexauxConfigurationManager::requestSaveApproval(const PXConfigurationPtr& c,
                                                      const std::optional<FKData>& signature,
                                                      const relm_object_t& request) {
    FKDictionary filter = filter_;
    auto self = shared_from_this();
    // The load is asynchronous and reports on queue_, so approve runs on the session's queue with
    // the configurations that filter_ selects. The block's self keeps the session alive until
    // then.
    store()->loadConfigurations(
        nullptr, filter, queue_,
        [self, c, signature, request](PXConfigurations mine, FKErrorPtr, FKValue) {
            self->approve(c, signature, request, mine);
        });
}

// Refusals come first, then the choice of prompt texts, then the test for earlier consent. Earlier
// consent leads straight to commitSave, and so does an app push configuration; the rest must pass
// the user prompt. Each path that returns early has replied or handed the reply to a completion,
// so a new branch must do the same.
void PlexauxConfigurationManager::approve(const PXConfigurationPtr& c,
                                          const std::optional<FKData>& signature,
                                          const relm_object_t& request,
                                          const std::vector<PXConfigurationPtr>& mine) {
    const char* name = clientName_.c_str();
    std::string app = applicationID_.value_or("");
    int64_t type = relm_dictionary_get_int64(request, "permission-type");
    // Without a signature, one stored content filter among the session's configurations is enough
    // to refuse this one. A signature skips the check.
    if (c->contentFilter && !signature)
        for (const auto& e : mine)
            if (e->contentFilter) {
                os_log_error(
                    px_log_obj(),
                    "%@ trying to save a new content filter configuration with identifier %@, "
                    "but a configuration (%@) already exists for application identifier %@",
                    name, c->identifier.UUIDString().c_str(), e->identifier.UUIDString().c_str(),
                    app.c_str());
                return reply(request, kCodeNotAllowed);
            }
    // Later assignments override earlier ones. With type 0 the configuration's own parts decide,
    // so one holding both a content filter and a relay gets the relay texts.
    const PromptTexts* texts = nullptr;
    if (type == 3) texts = &kDNSProxyTexts;
    if (type == 1) texts = &kFilterTexts;
    if (type == 0) {
        if (c->dnsProxy) texts = &kDNSProxyTexts;
        if (c->contentFilter) texts = &kFilterTexts;
        if (c->relay) texts = &kRelayTexts;
    }
    // Type 2 lands here, as does whatever matched nothing above, such as type 0 with just a VPN
    // part. After this line texts is non-null, which the log entry and the copy further down rely
    // on.
    if (type == 2 || !texts) texts = isTransparentProxy(*c) ? &kTransparentProxyTexts : &kVPNTexts;
    if (isTransparentProxy(*c)) {
        os_log_debug(px_log_obj(), "platform entitled: %s isDevelopment: %s",
                     platformEntitled_ ? "Enabled" : "Disabled", isDevelopment_ ? "Yes" : "No");
        // Platform sessions may set any order. For others the order is checked only if the
        // configuration states one.
        if (!platformEntitled_) {
            if (!c->VPN->hasProtocol) return reply(request, kCodeNoProtocol);
            if (c->VPN->protocol.order) {
                // Starts from the default and takes over the stored order of the same
                // configuration, if there is one. With 5 stored, an app may send 5 but not 7; with
                // nothing stored, it may send 2147483647 or leave the order out.
                uint64_t allowed = kUnlimitedOrder;
                for (const auto& e : mine)
                    if (e->identifier == c->identifier && e->VPN && e->VPN->protocol.order)
                        allowed = *e->VPN->protocol.order;
                os_log_debug(
                    px_log_obj(), "protocol.order %lu, allowed_order %lu, applicationID: %@",
                    (unsigned long)*c->VPN->protocol.order, (unsigned long)allowed, app.c_str());
                // A session without an application identifier passes even when the order differs.
                if (*c->VPN->protocol.order != allowed && applicationID_) {
                    os_log_error(
                        px_log_obj(),
                        "%@ trying to modify transparent proxy order through an app. Modifying "
                        "transparent proxy order is only allowed through profile.",
                        name);
                    return reply(request, kCodeNotAllowed);
                }
            }
        }
    }
    // A stored configuration with one of these parts counts as consent already given. One that has
    // none of them, for example just app push, does not count.
    std::vector<PXConfigurationPtr> consented;
    for (const auto& e : mine)
        if (e->contentFilter || e->VPN || e->appVPN || e->dnsProxy || e->relay)
            consented.push_back(e);
    // True when some consented configuration agrees with the new one on having, or not having, a
    // content filter. With just a VPN stored, a new relay matches because neither is a filter,
    // while a new content filter does not.
    auto sameFilterKind = [&] {
        for (const auto& e : consented)
            if (bool(e->contentFilter) == bool(c->contentFilter)) return true;
        return false;
    };
    // Type 0 and the listed type and part pairs need consent for the same filter kind; in other
    // cases any consented configuration will do. Suppose just a content filter is stored and a VPN
    // is saved: type 3 gives false and leads to the prompt, type 2 gives true and saves directly.
    bool earlier;
    if (type == 0)
        earlier = sameFilterKind();
    else if ((type >= 2 && c->contentFilter) || (type >= 3 && (c->VPN || c->appVPN)) ||
             (type >= 4 && c->dnsProxy))
        earlier = sameFilterKind();
    else
        earlier = !consented.empty();

    auto self = shared_from_this();
    auto finish = [self, request](int64_t code) { reply(request, code); };
    if (earlier) {
        // Grade 2 is what the log calls personal. Once a stored configuration of that grade
        // exists, a save without a signature is refused; configurations with a relay are exempt
        // from this.
        if (c->grade == 2 && !c->relay) {
            for (const auto& e : mine) {
                if (e->grade != 2) continue;
                if (!signature) {
                    os_log_error(
                        px_log_obj(),
                        "%@ trying to save a new personal %@ configuration with identifier %@, but "
                        "a configuration (%@) already exists for application identifier %@",
                        name, texts->kind, c->identifier.UUIDString().c_str(),
                        e->identifier.UUIDString().c_str(), app.c_str());
                    return reply(request, kCodeNotAllowed);
                }
                // Only the configuration being replaced loses its keychain items.
                if (e->identifier == c->identifier) e->clearSystemKeychain();
                break;
            }
        }
        return commitSave(c, signature, finish);
    }
    // App push saves without the consent prompt. The local network alert that follows has its
    // result logged and nothing more, so the client's reply depends on the save alone.
    if (c->appPush) {
        commitSave(c, signature, finish);
        store()->showLocalNetworkAlertForApp(c->application, queue_, [c](bool granted) {
            os_log(px_log_obj(), "user %s local network access for %@",
                   granted ? "granted" : "denied", c->application.c_str());
        });
        return;
    }
    const PromptTexts chosen = *texts;
    // The new prompt is shown from the completion, once the current one has been cancelled. The
    // handler below accepts response 1 alone, so a prompt from this path that ends with 2 is
    // answered as not allowed.
    PXUserNotification::cancelCurrentNotificationWithResponse(
        2, dispatch_get_main_queue(), [self, c, signature, request, chosen] {
            // The session holds the notification while the user decides. The application
            // identifier is shown when the configuration has no application name.
            self->addNotification_ = PXUserNotification::initAndShowAddConfigurationsForApp(
                c->applicationName.empty() ? c->application : c->applicationName, chosen.header,
                chosen.warning, self->queue_, [self, c, signature, request](int64_t response) {
                    self->addNotification_.reset();
                    if (response != 1) return reply(request, kCodeNotAllowed);
                    // The save is parked instead of answered. Its reply comes later from
                    // localAuthentication, or from PlexauxPendingOperationsAdd if a newer save
                    // replaces it. It must be in the table before the URL is opened, because the
                    // authentication message looks it up there.
                    if (PXUserNotification::shouldPromptForLocalAuthentication()) {
                        PlexauxPendingOperationsAdd(
                            c->identifier,
                            PlexauxPendingOperation{kConfigOperationSave, c->identifier, c,
                                                    signature, request});
                        char url[512];
                        // configID repeats the key under which the save was just parked.
                        std::snprintf(
                            url, sizeof url,
                            "prefs:root=General&path=PolicorList/VPN/LocalAuthenticationTrigger&"
                            "sender=%s&configID=%s",
                            self->bundleID_.c_str(), c->identifier.UUIDString().c_str());
                        RGApplicationWorkspace::defaultWorkspace()->openSensitiveURL(url, {});
                        return;
                    }
                    self->commitSave(c, signature,
                                     [request](int64_t code) { reply(request, code); });
                });
        });
}

// The order of steps matters: import the identities, clear the secrets, drop cached relay keys,
// settle which credential stays, then write. No consent is checked here, so callers must have
// settled it beforehand.
void PlexauxConfigurationManager::commitSave(const PXConfigurationPtr& original,
                                             const std::optional<FKData>& signature,
                                             std::function<void(int64_t)> completion) {
    // The caller's object is shared through its pointer and may belong to a parked save, so the
    // edits go to a copy.
    PXConfigurationPtr c = original->copy();
    // Looping over pointers to the two optionals lets one body update both parts in place.
    for (std::optional<PXVPN>* vpn : {&c->VPN, &c->appVPN}) {
        if (!*vpn || (*vpn)->protocol.identityData.empty()) continue;
        auto refs = PXIdentityKeychainItem::importPKCS12Data((*vpn)->protocol.identityData,
                                                             (*vpn)->protocol.identityPassphrase);
        // When the import yields nothing, the reference already in the protocol stays and the save
        // goes on.
        if (!refs.empty()) (*vpn)->protocol.identityReference = refs.front();
    }
    if (c->relay)
        for (PXRelay& relay : c->relay->relays) {
            if (relay.identityData.empty()) continue;
            auto refs = PXIdentityKeychainItem::importPKCS12Data(relay.identityData,
                                                                 relay.identityPassphrase);
            if (refs.empty()) continue;
            relay.identityReference = refs.front();
            // The first reference is the identity and the rest are its certificates: an import of
            // a, b and c stores a as the identity and b and c as certificates. With a single
            // reference, the existing certificate list is left alone.
            if (refs.size() > 1) relay.certificateReferences.assign(refs.begin() + 1, refs.end());
        }
    // Has to follow both imports, which still read the identity data and passphrases.
    c->clearIdentitySecrets();
    // Takes the copy, so it sees the relay references imported above and not those of the
    // original.
    dropRelayIdentityCache(*c);
    // For protocol type 1 the VPN part keeps one of two credentials: method 1 keeps the identity
    // reference, any other method keeps the local identifier. Under those other methods an
    // identity imported above is therefore dropped again here.
    if (c->VPN && c->VPN->protocol.type == 1) {
        if (c->VPN->protocol.authenticationMethod == 1)
            c->VPN->protocol.localIdentifier.clear();
        else
            c->VPN->protocol.identityReference.clear();
    }
    // The store answers on queue_, so completions, and the replies they send, run on the session's
    // queue. A null error becomes 0.
    store()->saveConfigurationToDisk(
        c, signature, userUUID_, false, queue_,
        [completion = std::move(completion)](FKErrorPtr e) { completion(e ? e->code() : 0); });
}

// Finishes a save that approve parked. Two requests are open from here on: the parked save, which
// gets the real result, and this message, which gets 0 once the prompt has run its course, whether
// or not the user passed it.
void PlexauxConfigurationManager::localAuthentication(const relm_object_t& message) {
    if (!superEntitled_) return reply(message, kCodeInvalid);
    auto id = configurationMessageUUID(message, "config-identifier");
    if (!id) return reply(message, kCodeInvalid);
    // Taking the entry before prompting means a second message for the same identifier finds
    // nothing and gets kCodeInvalid, so one parked save cannot be committed twice.
    auto pending = PlexauxPendingOperationsTake(*id);
    if (!pending || pending->operation != kConfigOperationSave) return reply(message, kCodeInvalid);
    auto self = shared_from_this();
    // Shared ownership lets the prompt handler and the save completion nested in it use one entry
    // without copying it.
    auto op = std::make_shared<PlexauxPendingOperation>(std::move(*pending));
    PXUserNotification::promptForLocalAuthenticationWithReason(
        authenticationReason(*op->configuration), queue_, [self, op, message](bool ok) {
            if (!ok) {
                reply(op->requestMessage, kCodeNotAllowed);
                return reply(message, 0);
            }
            self->commitSave(op->configuration, op->signature, [op, message](int64_t code) {
                reply(op->requestMessage, code);
                reply(message, 0);
            });
        });
}

namespace {

// Serial, so the blocks and store completions that touch gWaiting run one at a time.
dispatch_queue_t localNetworkQueue() {
    static FKNoDestroy<dispatch_queue_t> q(
        dispatch_queue_create("show-local-network-alert", nullptr));
    return q.get();
}
// Touched only on localNetworkQueue().
std::map<std::string, std::vector<relm_object_t>>* gWaiting = nullptr;

// Gives the same answer to all requests waiting under the key. Call it on localNetworkQueue()
// after gWaiting has been created, and pass a value in allowed whenever code is 0, because it is
// dereferenced in that case.
void answerKey(const std::string& key, int64_t code, std::optional<bool> allowed) {
    os_log_debug(px_log_obj(), "Draining local network replies for %@ with allowed: %u",
                 key.c_str(), unsigned(allowed.value_or(false)));
    auto it = gWaiting->find(key);
    if (it == gWaiting->end()) return;
    // The list is moved out and the entry erased before the replies go out. A missing entry means
    // no lookup is running, so the next request for this app starts a fresh one.
    std::vector<relm_object_t> requests = std::move(it->second);
    gWaiting->erase(it);
    for (const auto& r : requests) reply(r, code, code == 0 ? relm_bool_create(*allowed) : nullptr);
    os_log_debug(px_log_obj(), "Drained %llu local network replies for %@",
                 (unsigned long long)requests.size(), key.c_str());
}

}  // namespace

// Answers from stored path rules whether an app may use the local network; no prompt is shown from
// here. Requests for the same app that arrive during a lookup share its result, so the
// configurations are loaded once for the group.
void PlexauxConfigurationManager::localNetwork(const relm_object_t& message) {
    relm_object_t value = relm_dictionary_get_value(message, "bundle-id");
    if (!value) {
        os_log_error(px_log_obj(), "Failed to get bundle ID from message");
        return reply(message, kCodeBadRequest);
    }
    if (relm_get_type(value) != RELM_TYPE_STRING) {
        os_log_error(px_log_obj(), "Failed to convert BundleID for message (bundle_id: %s)",
                     "(not text)");
        return reply(message, kCodeBadRequest);
    }
    std::string bundleID = relm_string_get_string_ptr(value);
    // The block captures the message and not the session, so the answer does not depend on the
    // session staying alive.
    dispatch_async(localNetworkQueue(), [bundleID, message] {
        FKErrorPtr error;
        auto app = RGApplicationRecord::initWithBundleIdentifier(bundleID, false, &error);
        // A missing record gives empty strings, so the display name test below covers both an
        // unknown app and an app without a name.
        std::string displayName = app ? app->localizedName() : "";
        std::string teamID = app ? app->teamIdentifier() : "";
        if (displayName.empty()) {
            os_log_error(px_log_obj(),
                         "Could not find bundle ID or display name for app: (bundleID: %@, name: "
                         "%@, teamID: %@)",
                         bundleID.c_str(), displayName.c_str(), teamID.c_str());
            return reply(message, kCodeBadRequest);
        }
        if (teamID.empty()) {
            os_log_info(px_log_obj(), "No team ID found for (bundleID: %@, name: %@)",
                        bundleID.c_str(), displayName.c_str());
            // An app without a team identifier is still served; its key then begins with TEAMID.
            teamID = "TEAMID";
        }
        os_log_debug(px_log_obj(), "Got message for: %@ (%@.%@)", displayName.c_str(),
                     teamID.c_str(), bundleID.c_str());
        std::string key = teamID + "." + bundleID;
        bool created = !gWaiting;
        if (created) gWaiting = new std::map<std::string, std::vector<relm_object_t>>();
        // Indexing creates an empty list for a new key. A list with entries means a lookup is
        // under way, because answerKey removes the whole entry when it finishes.
        auto& list = (*gWaiting)[key];
        if (!list.empty()) {
            os_log(px_log_obj(), "We've already got a prompt outstanding for %@, joining queue",
                   key.c_str());
            list.push_back(message);
            os_log(px_log_obj(), "Prompt for %@ enqueued, stopping", key.c_str());
            return;
        }
        list.push_back(message);
        if (created)
            os_log(px_log_obj(), "First prompt, starting the queue with %@ and prompting",
                   key.c_str());
        else
            os_log(px_log_obj(), "No prompts for %@, starting queue and prompting", key.c_str());
        // Completing on the same serial queue keeps gWaiting unshared. Each way out of this block
        // must call answerKey exactly once; otherwise the waiting requests get no reply and later
        // ones for the app join a list that is never drained.
        store()->loadConfigurationsWithCompletionQueue(
            localNetworkQueue(), [key, bundleID](PXConfigurations all, FKErrorPtr e) {
                if (e) {
                    os_log_error(px_log_obj(),
                                 "Failed to load configurations with error %{public}@",
                                 e->localizedDescription().c_str());
                    return answerKey(key, kCodeBadRequest, std::nullopt);
                }
                const char* privacyName = PXConfigurationManager::networkPrivacyConfigurationName();
                PXConfigurationPtr privacy;
                for (const auto& c : all) {
                    if (c->name != privacyName) continue;
                    // The first configuration with the privacy name is kept and used, and further
                    // ones are removed. With three matches, the second and third go.
                    if (!privacy) {
                        privacy = c;
                        continue;
                    }
                    os_log(px_log_obj(),
                           "Found a duplicate %{public}@ configuration %{public}@, removing",
                           privacyName, c->identifier.UUIDString().c_str());
                    // The removal runs on its own and its result is just logged; the answer to the
                    // client does not wait for it.
                    store()->removeConfigurationFromDisk(
                        c, localNetworkQueue(), [privacyName](FKErrorPtr error) {
                            if (error)
                                os_log_error(px_log_obj(),
                                             "Failed to remove duplicate %{public}@ configuration "
                                             "with error %{public}@",
                                             privacyName, error->localizedDescription().c_str());
                            else
                                os_log(px_log_obj(), "Removed duplicate %{public}@ configuration",
                                       privacyName);
                        });
                }
                if (privacy && privacy->pathController)
                    for (const auto& rule : privacy->pathController->pathRules) {
                        // A rule for another app, or one that records no multicast preference,
                        // decides nothing, so the search goes on.
                        if (rule.matchSigningIdentifier != bundleID || !rule.multicastPreference)
                            continue;
                        // The rule stores a denial while the reply carries a permission, hence the
                        // negation.
                        bool allowed = !rule.denyMulticast;
                        os_log_info(px_log_obj(),
                                    allowed ? "Local network allowed by preference for %@ (%@)"
                                            : "Local network denied by preference for %@ (%@)",
                                    bundleID.c_str(), key.c_str());
                        // The first rule with a preference settles the matter, even if a later one
                        // for the same app differs.
                        return answerKey(key, 0, allowed);
                    }
                os_log(px_log_obj(),
                       "Prompt for %@ denied because app is not in foreground, stopping",
                       key.c_str());
                // Reached when there is no privacy configuration, it has no path rules, or none of
                // them holds a preference for this app. The clients get 16 and no data, which
                // differs from a stored denial: that is code 0 with false.
                answerKey(key, kCodeNoPreference, std::nullopt);
            });
    });
}
