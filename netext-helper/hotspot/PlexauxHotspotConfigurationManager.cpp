/*
 * Turns an app's add, remove and query messages into Wi-Fi manager calls made under the app's
 * bundle identifier. An add is asynchronous: its message waits in a pending table under a fresh
 * identifier until the completion callback, or a restart of the Wi-Fi manager, answers it. A
 * lasting network that was added also puts the app in the owners file, which the uninstall cleanup
 * consults later. The pending table and the client slot are shared by all delegates and have no
 * lock, so they rely on everything staying on one queue.
 */
#include "PlexauxHotspotConfigurationManager.h"

#include <algorithm>
#include <map>

#include "PlexauxServer.h"
#include "SharedWiFiManagerClient.h"
#include "confora/YCPreferences.h"
#include "corvora/RGApplicationRecord.h"
#include "fundra/FKKeyedArchiver.h"
#include "libproc/libproc.h"
#include "plexon/PXHotspotConfiguration.h"
#include "plexon/PXLog.h"
#include "plexon/PXSigning.h"
#include "radiora/WiFiManager.h"

namespace {

const std::string kClassName = "PlexauxHotspotConfigurationManager";
constexpr const char* kBundleIDsKey = "bundle-ids";
// The first three values arrive as "MessageType" in requests; the last two are sent back under the
// same key, so the receiver can tell an add answer from a query answer.
constexpr uint64_t kAdd = 1001, kRemove = 1002, kQuery = 1003, kAddAnswer = 1004,
                   kQueryAnswer = 1005;
// Result for requests that could not be carried out, and for adds cut short by a restart of the
// Wi-Fi manager.
constexpr int64_t kFailed = 107;
constexpr int64_t kQueryAnswered = 100;

// An add request waiting for its outcome. It keeps the original message, through which the reply
// is sent, and its own copy of the bundle identifier, so completing it does not need the delegate
// that started it.
struct Task {
    bool joinOnce = false;
    std::string taskIdentifier;
    relm_object_t requestMessage;
    std::string bundleID;
};

// Touched on the main queue only.
std::map<std::string, Task>& pendingTasks() {
    static std::map<std::string, Task> tasks;
    return tasks;
}
// One client serves every delegate; a restart replaces it in this slot.
WiFiManagerClientRef& sharedClientSlot() {
    static WiFiManagerClientRef client;
    return client;
}

const char* addResultText(int r) {
    switch (r) {
        case 0:
            return "User has given consent, network added and joined successfully.";
        case 1:
            return "User did NOT given consent.";
        case 2:
            return "System has cancelled the popup or it timed out.";
        case 3:
            return "Request failed, already asking the user for consent.";
        case 4:
            return "Request failed, invalid bundle ID.";
        case 5:
            return "Request failed, existing network that cannot be overwritten.";
        case 6:
            return "Request succeed, already associated to that network.";
        case 7:
            return "Added to known networks, but association failed.";
        case 8:
            return "Session based add failed, application is not in foreground.";
        case 9:
            return "Request failed, network not found.";
        case 0x7fffffff:
            return "Request failed, unknown error.";
        default:
            return "unknown";
    }
}

// Reply body that carries only its type; a caller may add more keys before sending it.
relm_object_t messageType(uint64_t type) {
    relm_object_t d = relm_dictionary_create();
    relm_dictionary_set_uint64(d, "MessageType", type);
    return d;
}

// Declared early because the two functions need each other: the client is created with the restart
// handler, and the restart handler recreates the client.
WiFiManagerClientRef sharedWiFiManagerClient(bool recreate);

// Replaces the client first, then fails each waiting add with 107, since this code stops waiting
// for their callbacks. Clearing the table afterwards keeps the replies single: a late callback for
// one of these adds finds no task and sends nothing.
void wifiServerRestarted() {
    os_log_info(px_log_obj(), "[PlexauxHotspotConfigurationManager] WiFiManager restarted");
    sharedWiFiManagerClient(true);
    for (auto& [id, task] : pendingTasks())
        PlexauxServer::sendReplyToMessage(task.requestMessage, kFailed, messageType(kAddAnswer));
    pendingTasks().clear();
}

WiFiManagerClientRef sharedWiFiManagerClient(bool recreate) {
    return sharedWiFiManagerClientInSlot(sharedClientSlot(), recreate,
                                         [] { wifiServerRestarted(); });
}

// The format must take a string object and then a C string, in that order. Call it straight after
// the failed preferences call, because YCError is read here and a later call could change it.
void logPrefsFailure(const char* what) {
    os_log_error(px_log_obj(), what, kClassName, YCErrorString(YCError()));
}

// The owners file and its "bundle-ids" list (nothing when the file cannot be opened).
YCPreferencesRef openOwners(FKArray* owners, bool* isArray) {
    // When this returns null both out-parameters are left untouched, so callers must initialise
    // them. A missing or non-array value still returns the open preferences, with an empty list
    // and isArray false.
    YCPreferencesRef prefs = YCPreferencesCreate("plexaux", kHotspotOwnersPath);
    if (!prefs) {
        os_log_error(px_log_obj(), "%@ failed to create hotspot configuration preference file.",
                     kClassName);
        return nullptr;
    }
    FKValue value = YCPreferencesGetValue(prefs, kBundleIDsKey);
    *isArray = value.isArray();
    *owners = *isArray ? *value.asArray() : FKArray{};
    return prefs;
}

// The commit is tried only once the new value has been set. A failure is logged and not returned,
// so callers carry on either way.
void storeOwners(const YCPreferencesRef& prefs, FKArray owners) {
    if (!YCPreferencesSetValue(prefs, kBundleIDsKey, FKValue(std::move(owners))))
        logPrefsFailure("%@ YCPreferencesSetValue failed: %s");
    else if (!YCPreferencesCommitChanges(prefs))
        logPrefsFailure("%@ YCPreferencesCommitChanges failed: %s");
}

void recordOwner(const std::string& bundleID) {
    FKArray owners;
    bool isArray = false;
    YCPreferencesRef prefs = openOwners(&owners, &isArray);
    // An app that is already listed is not added again, so adding three networks leaves one entry
    // and the uninstall cleanup has just one to erase.
    if (!prefs || std::find(owners.begin(), owners.end(), FKValue(bundleID)) != owners.end())
        return;
    owners.emplace_back(bundleID);
    storeOwners(prefs, std::move(owners));
}

// Called by the Wi-Fi manager when an add finishes. The context is the task identifier passed to
// WiFiManagerClientAddNetworkAsync, and it is the only link back to the request. If no task has
// that identifier, the result is logged and dropped.
void addNetworkCompleted(int result, const std::string& context) {
    os_log_info(
        px_log_obj(),
        "[PlexauxHotspotConfigurationManager] add network callback callled, result: [%d][%@]",
        result, std::string(addResultText(result)));
    auto& tasks = pendingTasks();
    if (tasks.empty()) {
        os_log(px_log_obj(), "[PlexauxHotspotConfigurationManager] there are no pending tasks");
        return;
    }
    auto it = tasks.find(context);
    if (it == tasks.end()) {
        os_log_error(px_log_obj(),
                     "[PlexauxHotspotConfigurationManager] failed to find the task object");
        return;
    }
    // The task leaves the table before any reply goes out, so neither a second callback nor a
    // restart can answer the same message again.
    Task task = std::move(it->second);
    tasks.erase(it);
    // Result 7 means the network was stored although joining it failed, so it is reported as 0
    // like a full success. For a lasting network both record the owner. Other results pass through
    // unchanged: 5 is answered as 5 and records nothing.
    if (result == 0 || result == 7) {
        PlexauxServer::sendReplyToMessage(task.requestMessage, 0, messageType(kAddAnswer));
        if (!task.joinOnce) recordOwner(task.bundleID);
    } else {
        PlexauxServer::sendReplyToMessage(task.requestMessage, result, messageType(kAddAnswer));
    }
}

// The name by which apps know a network. Hotspot 2.0 networks go by domain name, with the stored
// property as fallback and an empty string if neither exists; others go by SSID. Query and remove
// both use it, so a name from a query answer can be given back for removal.
std::string hotspotNetworkName(const WiFiNetworkRef& network) {
    if (WiFiNetworkIsHotspot20(network)) {
        std::string domain = WiFiNetworkGetHotspot20DomainName(network);
        if (!domain.empty()) return domain;
        FKValue v = WiFiNetworkGetProperty(network, kWiFiDomainName);
        return v.isString() ? *v.asString() : "";
    }
    return WiFiNetworkGetSSID(network);
}

// Acts on the first device in the list only. The caller supplies the text for an empty list, which
// must take the class name as its one argument. Failures are logged and do not reach the caller.
void disassociateFirstDevice(const WiFiManagerClientRef& client, const char* noDeviceText) {
    auto devices = WiFiManagerClientCopyDevices(client);
    if (devices.empty()) {
        os_log_error(px_log_obj(), noDeviceText, kClassName);
        return;
    }
    if (int status = WiFiDeviceClientDisassociate(devices.front(), 0); status != 0)
        os_log_error(px_log_obj(), "%@ WiFiDeviceClientDisassociate failed: %d", kClassName,
                     status);
}

// Translates the EAP settings into the dictionary form stored with a network. Empty settings leave
// their keys out, while the TLS maximum version is always written. The result includes the
// password, so addOrUpdate strips it before storing the profile.
FKValue enterpriseProfile(const PXHotspotConfiguration& c) {
    const auto& e = c.eapSettings;
    FKDictionary p;
    if (!e.username.empty()) p["UserName"] = FKValue(e.username);
    if (!e.password.empty()) p["UserPassword"] = FKValue(e.password);
    if (!e.supportedEAPTypes.empty()) {
        FKArray types;
        for (int64_t t : e.supportedEAPTypes) types.emplace_back(t);
        p["AcceptEAPTypes"] = FKValue(std::move(types));
    }
    if (e.tlsClientCertificateRequired) {
        // The trust chain is nested beside the identity it belongs to, so it is used only when a
        // client certificate is required.
        FKDictionary handle{{"TLSClientIdentityData", FKValue(e.identityReference)}};
        if (!e.trustChainReferences.empty()) {
            FKArray chain;
            for (const auto& r : e.trustChainReferences) chain.emplace_back(r);
            handle["TLSClientIdentityTrustChain"] = FKValue(std::move(chain));
        }
        p["TLSIdentityHandle"] = FKValue(std::move(handle));
    }
    if (!e.trustedServerCertificateReferences.empty()) {
        FKArray certs;
        for (const auto& r : e.trustedServerCertificateReferences) certs.emplace_back(r);
        p["TLSTrustedCertificates"] = FKValue(std::move(certs));
    }
    // EAP type 21 is TTLS, the one type here with an inner method. The number indexes the table: 3
    // gives "MSCHAPv2", while 4 or a negative value is outside it and gives "EAP".
    if (std::find(e.supportedEAPTypes.begin(), e.supportedEAPTypes.end(), 21) !=
        e.supportedEAPTypes.end()) {
        static const char* kInner[] = {"PAP", "CHAP", "MSCHAP", "MSCHAPv2"};
        int64_t t = e.ttlsInnerAuthenticationType;
        p["TTLSInnerAuthentication"] = FKValue(t >= 0 && t < 4 ? kInner[t] : "EAP");
    }
    if (!e.outerIdentity.empty()) p["OuterIdentity"] = FKValue(e.outerIdentity);
    if (!e.trustedServerNames.empty())
        p["TLSTrustedServerNames"] =
            FKValue(FKArray(e.trustedServerNames.begin(), e.trustedServerNames.end()));
    // 0 gives "1.0" and 1 gives "1.1"; every other value, including unknown ones, gives "1.2".
    p["TLSMaximumVersion"] = FKValue(e.preferredTLSVersion == 0   ? "1.0"
                                     : e.preferredTLSVersion == 1 ? "1.1"
                                                                  : "1.2");
    return FKValue(FKDictionary{{"EAPClientConfiguration", FKValue(std::move(p))}});
}

}  // namespace

const PlexauxDelegateClass& PlexauxHotspotConfigurationManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxHotspotConfigurationManager",
        [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            if (!c) return nullptr;
            relm_object_t v = relm_connection_copy_entitlement_value(c, kHotspotEntitlement);
            // The entitlement must be a boolean true; a value of another type, such as a string,
            // does not count.
            if (!v || relm_get_type(v) != RELM_TYPE_BOOL || !relm_bool_get_value(v)) {
                pid_t pid = relm_connection_get_pid(c);
                char name[256] = {0};
                if (proc_name(pid, name, sizeof name) > 0)
                    os_log_error(
                        px_log_obj(),
                        "%@ process %s[%d] is missing the "
                        "com.korvane.developer.networking.HotspotConfiguration entitlement.",
                        kClassName, name, int(pid));
                else
                    os_log_error(
                        px_log_obj(),
                        "%@ process %d is missing the "
                        "com.korvane.developer.networking.HotspotConfiguration entitlement.",
                        kClassName, int(pid));
                return nullptr;
            }
            // Registered before the delegate exists, and so before addOrUpdate decodes its first
            // configuration.
            PXHotspotConfiguration::registerCoding();
            // Read once from the first message and kept for the delegate's life. Later requests
            // act under this identifier, so an app reaches networks by its own identity and not by
            // one named in a message.
            std::string bundleID = PXCopySigningIdentifierForRelmMessage(first);
            os_log_info(px_log_obj(),
                        "Created new Hotspot configuration delegate with bundleID = %@", bundleID);
            return std::make_shared<PlexauxHotspotConfigurationManager>(bundleID);
        }};
    return cls;
}

void PlexauxHotspotConfigurationManager::handleMessage(const relm_object_t& message) {
    // True means the request needs nothing more here: it was answered, is waiting for its
    // callback, or calls for no answer. False means no reply has been sent, so a step that returns
    // false must not have replied itself, or the peer would get two.
    if (processHotspotRequest(message)) return;
    os_log_debug(px_log_obj(), "%@ failed to process request.", kClassName);
    if (relm_dictionary_get_bool(message, "IsResponseExpected"))
        PlexauxServer::sendReplyToMessage(message, kFailed);
}

bool PlexauxHotspotConfigurationManager::processHotspotRequest(const relm_object_t& message) {
    switch (relm_dictionary_get_uint64(message, "MessageType")) {
        case kAdd:
            return addOrUpdate(message);
        case kRemove:
            return remove(message);
        case kQuery:
            return query(message);
        default:
            // An unknown message type is ignored without a reply, even when one is expected.
            return true;
    }
}

// The app record decides when there is one. Without it the identifier's prefix does, and the
// closing dot matters: "com.korvane.tool" matches, "com.korvanetool" does not.
bool PlexauxHotspotConfigurationManager::isSystemApp() const {
    if (auto proxy = RGApplicationProxy::applicationProxyForIdentifier(bundleID_))
        return proxy->record()->type() == "System";
    return bundleID_.rfind("com.korvane.", 0) == 0;
}

bool PlexauxHotspotConfigurationManager::addOrUpdate(const relm_object_t& message) {
    size_t length = 0;
    auto bytes =
        static_cast<const uint8_t*>(relm_dictionary_get_data(message, "AddParameter", &length));
    if (!bytes || length == 0) {
        os_log_error(px_log_obj(), "%@ failed to get input configuration for add/update request.",
                     kClassName);
        return false;
    }
    std::shared_ptr<const PXHotspotConfiguration> c;
    // Data that is not an archive, or an archive without an object of the expected class, leaves c
    // null and is rejected below.
    if (auto unarchiver = FKKeyedUnarchiver::initForReadingFromData(FKData(bytes, bytes + length)))
        c = unarchiver->decodeObjectOfClass("PXHotspotConfiguration", "PXHotspotConfigurationKey")
                .asObject<PXHotspotConfiguration>();
    if (!c) {
        os_log_error(px_log_obj(),
                     "%@ received invalid configuration object for add/update request.",
                     kClassName);
        return false;
    }
    int64_t validation = c->validate();
    if (validation != PXHotspotValid) {
        os_log_error(px_log_obj(),
                     "%@ failed to validate the configuration data for add/update request.",
                     kClassName);
        // The validation code itself is the answer, so the app learns what was wrong. Returning
        // true then stops handleMessage from sending a general failure as well.
        PlexauxServer::sendReplyToMessage(message, validation, messageType(kAddAnswer));
        return true;
    }
    WiFiNetworkRef network = WiFiNetworkCreate({});
    if (!network) {
        os_log_error(px_log_obj(),
                     "%@ failed to convert input configuration into wifi network dictionary for "
                     "add/update request",
                     kClassName);
        return false;
    }
    // A prefix is stored in the same property as a full SSID; the option set further down is what
    // tells the Wi-Fi manager to treat it as a prefix. An empty name sets neither property.
    const std::string& name = c->usesSSIDPrefix() ? c->SSIDPrefix : c->SSID;
    if (!name.empty()) {
        WiFiNetworkSetProperty(network, kWiFiSSIDKey, FKValue(name));
        WiFiNetworkSetProperty(network, kWiFiHiddenNetworkKey, FKValue(c->hidden));
    }
    bool systemApp = isSystemApp();
    // The expiry applies only to networks of non-system apps that are neither Enterprise nor
    // Hotspot 2.0. Days become seconds from now: 3 days are 259200 seconds.
    if (c->lifeTimeInDays && !systemApp && c->securityType != PXHotspotSecurityEnterprise &&
        c->securityType != PXHotspotSecurityHotspot20)
        WiFiNetworkSetExpireDate(
            network, FKDate::dateWithTimeIntervalSinceNow(double(*c->lifeTimeInDays) * 86400));
    WiFiNetworkSetProperty(network, kWiFiAPModeKey, FKValue(int64_t{2}));
    switch (c->securityType) {
        case PXHotspotSecurityWEP:
            WiFiNetworkSetWEP(network, true);
            WiFiNetworkSetProperty(network, kWiFiNetworkPasswordStringKey, FKValue(c->passphrase));
            break;
        case PXHotspotSecurityWPA:
            WiFiNetworkSetWPA(network, true);
            WiFiNetworkSetProperty(network, kWiFiNetworkPasswordStringKey, FKValue(c->passphrase));
            break;
        case PXHotspotSecurityEnterprise:
        // Both types share the EAP profile and the WPA flag; Hotspot 2.0 then adds its domain,
        // roaming and realm properties. The lookup below cannot give null, because
        // enterpriseProfile always returns that key with a dictionary.
        case PXHotspotSecurityHotspot20: {
            FKValue profile = enterpriseProfile(*c);
            // The EAP password travels apart from the stored profile.
            FKDictionary eap = *profile.objectForKey("EAPClientConfiguration").asDictionary();
            eap.erase("UserPassword");
            WiFiNetworkSetProperty(
                network, kWiFiNetworkEnterpriseProfile,
                FKValue(FKDictionary{{"EAPClientConfiguration", FKValue(std::move(eap))}}));
            WiFiNetworkSetWPA(network, true);
            if (!c->eapSettings.password.empty())
                WiFiNetworkSetPassword(network, c->eapSettings.password);
            if (c->securityType == PXHotspotSecurityHotspot20) {
                const auto& h = c->hs20Settings;
                WiFiNetworkSetProperty(network, kWiFiIsHotspot, FKValue(true));
                WiFiNetworkSetProperty(network, kWiFiDomainName, FKValue(h.domainName));
                WiFiNetworkSetProperty(network, kWiFiSPRoaming, FKValue(h.roamingEnabled));
                if (!h.roamingConsortiumOIs.empty())
                    WiFiNetworkSetProperty(network, kWiFiRoamingConsortiumOIs,
                                           FKValue(FKArray(h.roamingConsortiumOIs.begin(),
                                                           h.roamingConsortiumOIs.end())));
                if (!h.naiRealmNames.empty())
                    WiFiNetworkSetProperty(
                        network, kWiFiNaiRealmName,
                        FKValue(FKArray(h.naiRealmNames.begin(), h.naiRealmNames.end())));
            }
            break;
        }
        default:
            break;
    }
    WiFiManagerClientRef client = sharedWiFiManagerClient(false);
    if (!client) {
        os_log_error(px_log_obj(), "%@ failed to get WiFiManager client.", kClassName);
        return false;
    }
    // The message is kept for the later reply, and the fresh UUID keeps apart several adds from
    // the same app.
    Task task{c->joinOnce, FKUUID::UUID().UUIDString(), message, bundleID_};
    // The bundle identifier marks the network as this app's, which is how remove, query and the
    // uninstall cleanup find it again.
    FKDictionary options{{kWiFiNetworkBundleIdentifierKey, FKValue(bundleID_)},
                         {kWiFiAddNetworkOriginatorKey, FKValue(int64_t{systemApp ? 0 : 1})}};
    if (c->joinOnce) {
        os_log(px_log_obj(), "%@ setting kWiFiAddNetworkDisassociateOnSessionEndKey option",
               kClassName);
        options[kWiFiAddNetworkDisassociateOnSessionEndKey] = FKValue(true);
    }
    if (c->usesSSIDPrefix()) {
        os_log(px_log_obj(), "%@ setting kWiFiAddNetworkUseSSIDPrefixKey option", kClassName);
        options[kWiFiAddNetworkUseSSIDPrefixKey] = FKValue(true);
    }
    // The identifier is copied out first because the task is moved into the table on the next
    // line. The task goes in before the call, so the callback finds it however soon it comes.
    std::string id = task.taskIdentifier;
    pendingTasks()[id] = std::move(task);
    int status =
        WiFiManagerClientAddNetworkAsync(client, network, options, addNetworkCompleted, id);
    if (status != 0) {
        os_log_error(px_log_obj(), "%@ WiFiManagerClientAddNetworkAsync() failed: %d", kClassName,
                     status);
        // The request is answered as failed now; a restart must not answer it again.
        pendingTasks().erase(id);
        return false;
    }
    // Nothing has been answered yet; the reply comes from addNetworkCompleted or from the restart
    // handler.
    return true;
}

bool PlexauxHotspotConfigurationManager::remove(const relm_object_t& message) {
    const char* target = relm_dictionary_get_string(message, "NetworkToRemove");
    if (!target) {
        os_log_error(px_log_obj(), "%@ failed to get input data for configuration remove request.",
                     kClassName);
        return false;
    }
    WiFiManagerClientRef client = sharedWiFiManagerClient(false);
    if (!client) {
        os_log_error(px_log_obj(), "%@ failed to get WiFiManager client.", kClassName);
        return false;
    }
    // A session network is left by disassociating, not by removing a saved entry, so it is checked
    // before the saved ones. If there is none, or it belongs to another app, the search goes on
    // below.
    WiFiNetworkRef current = WiFiManagerClientCopyCurrentSessionBasedNetwork(client);
    if (current) {
        FKValue owner = WiFiNetworkGetProperty(current, kWiFiNetworkBundleIdentifierKey);
        if (owner == FKValue(bundleID_)) {
            os_log(px_log_obj(), "%@ disassociating (JoinOnce)Wi-Fi network.", kClassName);
            disassociateFirstDevice(
                client, "%@ WiFiManagerClientCopyDevices() failed(No Wi-Fi devices found).");
            return true;
        }
    } else {
        os_log(px_log_obj(), "%@ The currently associated Wi-Fi network is not a JoinOnce network.",
               kClassName);
    }
    // Only networks carrying this app's identifier are candidates, so an app cannot remove one
    // that belongs to another app by naming it.
    auto networks = WiFiManagerClientCopyNetworksWithBundleIdentifier(client, bundleID_);
    if (networks.empty()) {
        os_log_debug(px_log_obj(), "%@ %@ does not own any networks", kClassName, bundleID_);
        return true;
    }
    for (const auto& n : networks) {
        // The comparison is exact and case-sensitive, and the loop ends after the first match. A
        // name that matches nothing still counts as handled.
        if (hotspotNetworkName(n) != target) continue;
        os_log_debug(px_log_obj(), "%@ removing configuration for network [%@]", kClassName,
                     std::string(target));
        WiFiManagerClientRemoveNetwork(client, n);
        // For Hotspot 2.0, removing the saved entry is followed by disassociating the device.
        if (WiFiNetworkIsHotspot20(n))
            disassociateFirstDevice(
                client, "%@ WiFiManagerClientCopyDevices() failed (No Wi-Fi devices found).");
        break;
    }
    return true;
}

bool PlexauxHotspotConfigurationManager::query(const relm_object_t& message) {
    WiFiManagerClientRef client = sharedWiFiManagerClient(false);
    if (!client) {
        os_log_error(px_log_obj(), "%@ failed to get WiFiManager client.", kClassName);
        return false;
    }
    relm_object_t data = messageType(kQueryAnswer);
    auto networks = WiFiManagerClientCopyNetworksWithBundleIdentifier(client, bundleID_);
    // An app without networks still gets a successful answer, but without the "QueryResult" key,
    // so the receiver must take a missing key as an empty list.
    if (!networks.empty()) {
        relm_object_t names = relm_array_create();
        for (const auto& n : networks) {
            std::string name = hotspotNetworkName(n);
            // One network without a name fails the whole query; the names collected so far are
            // dropped and no partial list is sent.
            if (name.empty()) {
                os_log_error(px_log_obj(), "%@ received invalid network object from WiFiManager.",
                             kClassName);
                return false;
            }
            relm_array_append_value(names, relm_string_create(name.c_str()));
        }
        relm_dictionary_set_value(data, "QueryResult", names);
    }
    PlexauxServer::sendReplyToMessage(message, kQueryAnswered, data);
    return true;
}

// The owners file acts as a filter: an app that is not listed costs one read and never reaches the
// Wi-Fi manager. If the file cannot be opened, owners stays empty, so the search is harmless and
// the check after it returns.
void removeHotspotNetworksForBundle(const std::string& bundleID) {
    FKArray owners;
    bool isArray = false;
    YCPreferencesRef prefs = openOwners(&owners, &isArray);
    auto it = std::find(owners.begin(), owners.end(), FKValue(bundleID));
    if (!prefs || !isArray || it == owners.end()) return;
    owners.erase(it);
    storeOwners(prefs, std::move(owners));
    // Uses a client of its own rather than the shared one, so this cleanup neither fills the
    // shared slot nor installs the restart handler.
    WiFiManagerClientRef client = WiFiManagerClientCreate();
    if (!client) {
        os_log_error(px_log_obj(),
                     "%@ failed to get WiFiManager client, unable to remove networks matching "
                     "bundle identifier [%@]",
                     kClassName, bundleID);
        return;
    }
    // Removes by identifier in one call, so the names of the networks are not needed.
    WiFiManagerClientRemoveNetworksWithBundleIdentifier(client, bundleID);
    os_log_info(px_log_obj(), "%@ removed all networks matching the bundle identifier [%@]",
                kClassName, bundleID);
}
