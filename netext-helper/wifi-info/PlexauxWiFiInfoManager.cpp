/*
 * Answers requests for the current Wi-Fi network by looking the network up first and then passing
 * the caller through a series of checks. Each request carries its own state from handleMessage to
 * the reply, while the Wi-Fi client is shared by the process and touched on the main queue.
 * Location access, ownership of the network and being a VPN provider are tested in turn, and the
 * first that holds releases the real data. When none holds, the configurations are loaded
 * asynchronously and answerAfterConfigurationCheck picks between real data, a refusal and
 * placeholder data.
 */
#include "PlexauxWiFiInfoManager.h"

#include <optional>
#include <sstream>
#include <vector>

#include "PlexauxQueueAttributes.h"
#include "PlexauxServer.h"
#include "SharedWiFiManagerClient.h"
#include "confora/CaptiveNetwork.h"
#include "corvora/RGApplicationWorkspace.h"
#include "corvora/RGBundleRecord.h"
#include "libproc/libproc.h"
#include "locora/LQLocationManager.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXLog.h"
#include "plexon/PXSigning.h"
#include "plexon/PXUser.h"
#include "policor/JTRegionCode.h"
#include "radiora/WiFiManager.h"
#include "relm/FKRelmArgumentCodec.h"
#include "relm/PeerRights.h"
#include "system/Variant.h"

// The network stays null when the device is not associated, which is answered as success without
// data rather than as a refusal. sdkVersion stays unset for callers answered through the private
// entitlement, because the bundle record is looked up only after that check.
struct PlexauxWiFiInfoManager::Request {
    relm_object_t message;
    WiFiNetworkRef network;     // _network
    std::string interfaceName;  // _interfaceName
    bool isSecurityTypeRequested = false;
    std::optional<std::string> sdkVersion;
};

namespace {

constexpr const char* kClassName = "PlexauxWiFiInfoManager";
constexpr const char* kWiFiInfoEntitlement = "com.korvane.developer.networking.wifi-info";
constexpr const char* kCaptivePrivateEntitlement = "com.korvane.captive.private";
constexpr const char* kPlexonEntitlement = "com.korvane.developer.networking.plexon";
// Sent for each kind of refusal here: no SDK version, a missing entitlement, or an app built with
// SDK 13.0 or later that passed none of the checks.
constexpr int64_t kNotEntitled = 1;

// Main queue only.
WiFiManagerClientRef& clientSlot() {
    static WiFiManagerClientRef client;
    return client;
}

// Declared ahead because the restart callback calls it and it in turn registers that callback.
WiFiManagerClientRef sharedWiFiInfoClient(bool recreate);

// Passes true to force a new client into the slot, so later lookups do not use the one that
// belonged to the server before its restart.
void wifiInfoServerRestarted() {
    os_log_info(px_log_obj(), "[PlexauxWiFiInfoManager] WiFiManager restarted");
    sharedWiFiInfoClient(true);
}

WiFiManagerClientRef sharedWiFiInfoClient(bool recreate) {
    return sharedWiFiManagerClientInSlot(clientSlot(), recreate, wifiInfoServerRestarted);
}

// The variant is asked once and the answer kept for the life of the process.
bool isInternalCaptiveBuild() {
    static const bool internal = os_variant_has_internal_diagnostics("com.korvane.captive");
    return internal;
}

// isVersion:greaterThanOrEqualToVersion: over dotted numbers ("12" is "12.0").
bool isVersionAtLeast(const std::string& version, const std::string& minimum) {
    // Takes the leading digits of each dotted piece and counts a piece without any as 0, so
    // "13.1b2" becomes {13, 1}. At most nine digits reach stoul, which keeps a long run of digits
    // from throwing an out-of-range exception.
    auto parts = [](const std::string& text) {
        std::vector<unsigned long> out;
        std::stringstream in(text);
        std::string piece;
        while (std::getline(in, piece, '.')) {
            size_t digits = 0;
            while (digits < piece.size() && std::isdigit(static_cast<unsigned char>(piece[digits])))
                ++digits;
            out.push_back(digits ? std::stoul(piece.substr(0, std::min<size_t>(digits, 9))) : 0);
        }
        return out;
    };
    std::vector<unsigned long> a = parts(version), b = parts(minimum);
    // Padding with zeros makes "12" equal to "12.0"; without it the shorter vector would compare
    // as less. The comparison is numeric piece by piece, so "9.3" is below "12.0" although it
    // sorts after it as text.
    size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return a >= b;
}

// WiFiSecurityType: the first kind that matches.
int32_t securityType(const WiFiNetworkRef& network) {
    if (WiFiNetworkIsEAP(network)) return 3;
    if (WiFiNetworkIsWPA(network) || WiFiNetworkIsSAE(network)) return 2;
    if (WiFiNetworkIsWEP(network)) return 1;
    if (WiFiNetworkIsOpen(network)) return 0;
    return 4;
}

// The name goes in twice, as raw bytes and as a string. The string form ends at the first zero
// byte, while the data form keeps the full length.
relm_object_t infoDictionary(const FKData& ssidData, const std::string& ssid,
                             const std::string& bssid) {
    relm_object_t d = relm_dictionary_create();
    relm_dictionary_set_data(d, kQNNetworkInfoKeySSIDData, ssidData.data(), ssidData.size());
    relm_dictionary_set_string(d, kQNNetworkInfoKeySSID, ssid.c_str());
    relm_dictionary_set_string(d, kQNNetworkInfoKeyBSSID, bssid.c_str());
    return d;
}

// Built once and then shared by all placeholder replies, so the returned object must not be
// modified. Region "CH" gives the name "WLAN", all others "Wi-Fi", and the BSSID is all zeros.
const relm_object_t& PseudoWiFiInfo() {
    static relm_object_t info;
    static dispatch_once_t once;
    dispatch_once(&once, [] {
        std::string region = JTGetDeviceRegionCode();
        os_log_debug(px_log_obj(), "region code is %@", region);
        std::string name = region == "CH" ? "WLAN" : "Wi-Fi";
        info = infoDictionary(FKData(name.begin(), name.end()), name, "00:00:00:00:00:00");
    });
    return info;
}

// copyCurrentWiFiNetwork, on the main queue.
WiFiNetworkRef copyCurrentWiFiNetwork(const std::string& interfaceName) {
    WiFiManagerClientRef client = sharedWiFiInfoClient(false);
    if (!client) {
        os_log_error(px_log_obj(),
                     "[PlexauxWiFiInfoManager] Failed to get WiFi Manager Client instance");
        return nullptr;
    }
    if (WiFiNetworkRef session = WiFiManagerClientCopyCurrentSessionBasedNetwork(client)) {
        os_log(px_log_obj(),
               "[PlexauxWiFiInfoManager] currently associated to a session based Wi-Fi network");
        return session;
    }
    if (!interfaceName.empty()) {
        WiFiDeviceClientRef device = WiFiManagerClientGetDevice(client, interfaceName);
        if (!device) {
            os_log(px_log_obj(),
                   "[PlexauxWiFiInfoManager] WiFiManagerClientGetDevice for %@ returned NULL",
                   interfaceName);
            return nullptr;
        }
        return WiFiDeviceClientCopyCurrentNetwork(device);
    }
    std::vector<WiFiDeviceClientRef> devices = WiFiManagerClientCopyDevices(client);
    if (devices.empty()) {
        os_log(px_log_obj(),
               "[PlexauxWiFiInfoManager] WiFiManagerClientCopyDevices() returned no devices");
        return nullptr;
    }
    return WiFiDeviceClientCopyCurrentNetwork(devices.front());
}

}  // namespace

const PlexauxDelegateClass& PlexauxWiFiInfoManager::delegateClass() {
    // The factory must create the handler in a shared_ptr, because handleMessage later calls
    // shared_from_this. The signing identifier is taken from the first message and serves as the
    // bundle ID for all later checks on this handler.
    static const PlexauxDelegateClass cls{
        kClassName, [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            auto handler = std::make_shared<PlexauxWiFiInfoManager>(
                relm_dictionary_get_remote_connection(first),
                PXCopySigningIdentifierForRelmMessage(first));
            os_log_info(px_log_obj(), "%@ Created new WiFi Info Helper delegate for [%@]",
                        kClassName, handler->bundleID_);
            return handler;
        }};
    return cls;
}

PlexauxWiFiInfoManager::PlexauxWiFiInfoManager(relm_connection_t connection, std::string bundleID)
    : connection_(std::move(connection)),
      bundleID_(std::move(bundleID)),
      queue_(
          dispatch_queue_create("PlexauxWiFiInfoManagerMainTaskQueue", PlexauxPoolPerWorkItem())) {}

PlexauxWiFiInfoManager::~PlexauxWiFiInfoManager() {
    os_log_debug(px_log_obj(), "%@ dealloc()", kClassName);
}

// Decides one request and replies before returning, except when the configurations must be loaded;
// then the reply follows later on queue_.
void PlexauxWiFiInfoManager::handleMessage(const relm_object_t& message) {
    auto request = std::make_shared<Request>();
    request->message = message;
    const char* interface = relm_dictionary_get_string(message, "interface-name");
    os_log_info(px_log_obj(), "%@ processing Wi-Fi information request for %s", kClassName,
                interface ? interface : "(nil)");
    // A missing name leaves interfaceName empty, which makes the lookup use the first device; a
    // null pointer must not be assigned to a std::string.
    if (interface) request->interfaceName = interface;
    request->isSecurityTypeRequested = relm_dictionary_get_bool(message, "security-type-requested");

    // The client slot belongs to the main queue, hence the hop. It waits for the result, so this
    // method must not run on the main queue, where it would deadlock. Capturing by reference is
    // fine because the block ends before the call returns.
    dispatch_sync(dispatch_get_main_queue(),
                  [&] { request->network = copyCurrentWiFiNetwork(request->interfaceName); });
    if (!request->network)
        os_log_info(px_log_obj(), "%@ device is not associated to Wi-Fi network", kClassName);

    relm_connection_t peer = relm_dictionary_get_remote_connection(message);
    // On internal builds a holder of the private entitlement gets the data without the SDK,
    // location or configuration checks. On other builds that entitlement has no effect here.
    if (isInternalCaptiveBuild()) {
        if (pxlog_is_debug_logging_enabled()) {
            char name[64] = {0};
            proc_name(peer ? relm_connection_get_pid(peer) : 0, name, sizeof name);
            os_log_debug(px_log_obj(),
                         "Process [%s] is requesting current Wi-Fi network information", name);
        }
        if (relm::holdsTrueEntitlement(peer, kCaptivePrivateEntitlement)) {
            os_log_debug(px_log_obj(), "%@ calling process has private entitlement", kClassName);
            sendWiFiInfo(request);
            return;
        }
    }

    relm_audit_token_t token{};
    relm_dictionary_get_audit_token(message, &token);
    FKErrorPtr error;
    auto record = RGBundleRecord::bundleRecordForAuditToken(token.val, &error);
    if (!record)
        os_log_error(px_log_obj(), "%@ failed to get bundle record, error: %@", kClassName, error);
    else
        request->sdkVersion = record->SDKVersion();
    os_log_debug(px_log_obj(), "%@ [%@] is built with SDK version [%@]", kClassName, bundleID_,
                 request->sdkVersion);
    // Without a bundle record there is no SDK version, and the rules below depend on it, so the
    // request is refused instead of being treated as coming from an old app.
    if (!request->sdkVersion) {
        os_log(px_log_obj(), "%@ [%@] is not entitled", kClassName, bundleID_);
        sendWiFiResult(request, kNotEntitled);
        return;
    }
    // Apps built with SDK 12.0 or later need the Wi-Fi info entitlement. An older one, such as
    // "11.4", skips this test but still has to pass one of the checks below to get real data.
    if (isVersionAtLeast(*request->sdkVersion, "12.0")) {
        if (!relm::holdsTrueEntitlement(peer, kWiFiInfoEntitlement)) {
            os_log_info(px_log_obj(), "%@ [%@] missing \"%s\" entitlement", kClassName, bundleID_,
                        kWiFiInfoEntitlement);
            os_log(px_log_obj(), "%@ [%@] is not entitled", kClassName, bundleID_);
            sendWiFiResult(request, kNotEntitled);
            return;
        }
    } else {
        os_log(px_log_obj(), "%@ [%@] linked before Corvel 12.0", kClassName, bundleID_);
    }
    os_log(px_log_obj(), "%@ [%@] is entitled", kClassName, bundleID_);

    FKErrorPtr locationError;
    bool authorized =
        LQLocationManager::checkAndExerciseAuthorizationForBundleID(bundleID_, &locationError);
    // An error overrides whatever the call returned, and the request goes on to the remaining
    // checks rather than being refused here.
    if (locationError) {
        os_log(px_log_obj(), "%@ failed to find location authorization for [%@] [%@]", kClassName,
               bundleID_, locationError);
        authorized = false;
    }
    if (authorized) {
        os_log(px_log_obj(), "%@ [%@] is authorized to access the location", kClassName, bundleID_);
        sendWiFiInfo(request);
        return;
    }
    os_log(px_log_obj(), "%@ [%@] is not authorized to access the location", kClassName, bundleID_);

    // With no network the value stays empty, isString is false and the check falls through to the
    // next one.
    FKValue owner = request->network
                        ? WiFiNetworkGetProperty(request->network, kWiFiNetworkBundleIdentifierKey)
                        : FKValue();
    if (owner.isString() && *owner.asString() == bundleID_) {
        os_log(px_log_obj(), "%@ [%@] has configured the current network", kClassName, bundleID_);
        sendWiFiInfo(request);
        return;
    }
    os_log(px_log_obj(), "%@ [%@] has not configured the current network", kClassName, bundleID_);

    uint64_t flags = peer ? PXGetEntitlementFlags(FKRelmValueFromMessageValue(
                                relm_connection_copy_entitlement_value(peer, kPlexonEntitlement)))
                          : 0;
    // The entitlement alone is not enough: the extension registered under the bundle ID must also
    // have the app-proxy or packet-tunnel protocol. When no extension is found the protocol is
    // empty and matches neither.
    if (flags & (kPXEntitlementPacketTunnel | kPXEntitlementAppProxy)) {
        auto extension = RGExtorraProxy::extorraProxyForIdentifier(bundleID_);
        std::string protocol = extension ? extension->protocol() : std::string();
        if (protocol == "com.korvane.plexon.app-proxy" ||
            protocol == "com.korvane.plexon.packet-tunnel") {
            os_log(px_log_obj(), "%@ [%@] is a VPN provider", kClassName, bundleID_);
            sendWiFiInfo(request);
            return;
        }
    }
    os_log(px_log_obj(), "%@ [%@] is not a VPN provider", kClassName, bundleID_);

    // The weak reference keeps a pending load from prolonging the handler's life, while the
    // request is held strongly so its message and network last until the callback. The callback
    // arrives on queue_.
    std::weak_ptr<PlexauxWiFiInfoManager> weak = shared_from_this();
    PXConfigurationManager::sharedManagerForAllUsers()->loadConfigurations(
        nullptr, FKDictionary{}, queue_,
        [weak, request](PXConfigurations configurations, FKErrorPtr, FKValue) {
            auto self = weak.lock();
            if (!self) return;
            bool found = false;
            for (const PXConfigurationPtr& c : configurations) {
                // Either an enabled VPN or enabled DNS settings will do, but the configuration
                // must belong to this very app. An empty list leaves found false.
                bool active =
                    (c->VPN && c->VPN->enabled) || (c->dnsSettings && c->dnsSettings->enabled);
                if (active && c->application == self->bundleID_) {
                    found = true;
                    break;
                }
            }
            self->answerAfterConfigurationCheck(request, found);
        });
}

// The last step for callers that passed no earlier check. Without an active configuration, SDK
// "13.0" gets result 1, while "12.4" gets success with placeholder data that it cannot tell from
// the result code.
void PlexauxWiFiInfoManager::answerAfterConfigurationCheck(const std::shared_ptr<Request>& request,
                                                           bool found) {
    if (found) {
        os_log(px_log_obj(), "%@ [%@] has an active VPN or DNS configuration", kClassName,
               bundleID_);
        sendWiFiInfo(request);
        return;
    }
    os_log(px_log_obj(), "%@ [%@] has no active VPN or DNS configuration", kClassName, bundleID_);
    if (request->sdkVersion && isVersionAtLeast(*request->sdkVersion, "13.0")) {
        os_log(px_log_obj(), "%@ [%@] is linked on or above Corvel 13.0, retuning nil", kClassName,
               bundleID_);
        sendWiFiResult(request, kNotEntitled);
        return;
    }
    os_log(px_log_obj(), "%@ returning pseudo Wi-Fi information to [%@]", kClassName, bundleID_);
    os_log(px_log_obj(), "%@ sending pseudo Wi-Fi info to [%@]", kClassName, bundleID_);
    PlexauxServer::sendReplyToMessage(request->message, kPlexauxResultSuccess, PseudoWiFiInfo());
    // The request is finished once answered, so the network reference is released now instead of
    // when the last holder of the request goes away.
    request->network.reset();
    request->interfaceName.clear();
}

// Replies with the real network; callers must have settled that the app may see it. No network
// gives a bare success code.
void PlexauxWiFiInfoManager::sendWiFiInfo(const std::shared_ptr<Request>& request) {
    if (!request->network) {
        sendWiFiResult(request, kPlexauxResultSuccess);
        return;
    }
    FKValue bssid = WiFiNetworkGetProperty(request->network, kWiFiBSSIDKey);
    FKData ssidData = WiFiNetworkGetSSIDData(request->network);
    std::string ssid = WiFiNetworkGetSSID(request->network);
    relm_object_t info;
    // All three values must be present, or info stays null and the success reply carries no
    // network details. The security type is added only to a dictionary that was built, and only on
    // demand.
    if (bssid.isString() && !ssidData.empty() && !ssid.empty()) {
        info = infoDictionary(ssidData, ssid, *bssid.asString());
        if (request->isSecurityTypeRequested)
            relm_dictionary_set_int64(info, "wifi-security-type", securityType(request->network));
    }
    os_log(px_log_obj(), "%@ sending actual Wi-Fi info to [%@]", kClassName, bundleID_);
    PlexauxServer::sendReplyToMessage(request->message, kPlexauxResultSuccess, info);
    request->network.reset();
    request->interfaceName.clear();
}

// Replies with a code and no dictionary, both for refusals and for success without a network, and
// then clears the request's network state.
void PlexauxWiFiInfoManager::sendWiFiResult(const std::shared_ptr<Request>& request, int64_t code) {
    os_log_info(px_log_obj(), "%@ sending result code %lld to [%@]", kClassName, (long long)code,
                bundleID_);
    PlexauxServer::sendReplyToMessage(request->message, code);
    request->network.reset();
    request->interfaceName.clear();
}
