// The Wi-Fi manager as its clients see it: known networks (each with the bundle identifier of
// the app that added it), Wi-Fi devices and the current network, kept in the private state file
// "/var/db/radiora/wifi.plist" below the device root (0600 in a 0700 directory). Passwords go
// to the keychain (guardra), never into the state file.
//
// Adds are answered on the main queue with the result the state file's fixture names
// ("AddNetworkResult", 0 without one); result 0, 6 or 7 stores the network. A post of
// "com.korvane.radiora.restart" makes every scheduled client run its restart callback on the
// main queue. Without a state file there are no devices and no networks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKDate.h"
#include "fundra/FKValue.h"

inline constexpr const char* kWiFiRestartNotification = "com.korvane.radiora.restart";

// Network record properties.
extern const char* const kWiFiSSIDKey;                     // "SSID_STR"
extern const char* const kWiFiHiddenNetworkKey;            // "HIDDEN_NETWORK"
extern const char* const kWiFiAPModeKey;                   // "AP_MODE"
extern const char* const kWiFiNetworkPasswordStringKey;    // "WiFiNetworkPasswordString"
extern const char* const kWiFiNetworkEnterpriseProfile;    // "EnterpriseProfile"
extern const char* const kWiFiIsHotspot;                   // "IsHotspot"
extern const char* const kWiFiDomainName;                  // "DomainName"
extern const char* const kWiFiSPRoaming;                   // "SPRoaming"
extern const char* const kWiFiRoamingConsortiumOIs;        // "RoamingConsortiumOIs"
extern const char* const kWiFiNaiRealmName;                // "NaiRealmName"
extern const char* const kWiFiNetworkBundleIdentifierKey;  // "BundleIdentifier"
extern const char* const kWiFiBSSIDKey;                    // "BSSID"
extern const char* const kWiFiSSIDDataKey;                 // "SSID" (data)
// The network's security kind: "Open", "WEP", "WPA", "WPA2", "SAE", "EAP" or another text.
extern const char* const kWiFiSecurityTypeKey;  // "SecurityType"
// Of the "current" network in the state file: the interface of the device associated to it
// (the first device when absent).
extern const char* const kWiFiCurrentInterfaceKey;  // "Interface"
// Add options.
extern const char* const kWiFiAddNetworkOriginatorKey;                // "Originator"
extern const char* const kWiFiAddNetworkDisassociateOnSessionEndKey;  // "DisassociateOnSessionEnd"
extern const char* const kWiFiAddNetworkUseSSIDPrefixKey;             // "UseSSIDPrefix"

class WiFiNetwork;
class WiFiManagerClient;
class WiFiDeviceClient;
using WiFiNetworkRef = std::shared_ptr<WiFiNetwork>;
using WiFiManagerClientRef = std::shared_ptr<WiFiManagerClient>;
using WiFiDeviceClientRef = std::shared_ptr<WiFiDeviceClient>;

// A network record: properties, WEP/WPA flags, expiry; the password is held apart from the
// properties and never described.
class WiFiNetwork {
  public:
    FKDictionary properties;
    bool wep = false;
    bool wpa = false;
    std::optional<FKDate> expireDate;
    std::string password;
    std::string description() const;
};

WiFiNetworkRef WiFiNetworkCreate(const FKDictionary& properties);
void WiFiNetworkSetProperty(const WiFiNetworkRef& network, const std::string& key,
                            const FKValue& value);
FKValue WiFiNetworkGetProperty(const WiFiNetworkRef& network, const std::string& key);
void WiFiNetworkSetWEP(const WiFiNetworkRef& network, bool on);
void WiFiNetworkSetWPA(const WiFiNetworkRef& network, bool on);
void WiFiNetworkSetPassword(const WiFiNetworkRef& network, const std::string& password);
void WiFiNetworkSetExpireDate(const WiFiNetworkRef& network, const FKDate& date);
std::string WiFiNetworkGetSSID(const WiFiNetworkRef& network);
bool WiFiNetworkIsHotspot20(const WiFiNetworkRef& network);
// The Hotspot 2.0 domain name of a Hotspot 2.0 network, or "".
std::string WiFiNetworkGetHotspot20DomainName(const WiFiNetworkRef& network);

using WiFiAddNetworkCallback = std::function<void(int result, const std::string& context)>;

WiFiManagerClientRef WiFiManagerClientCreate();
void WiFiManagerClientRegisterServerRestartCallback(const WiFiManagerClientRef& client,
                                                    std::function<void()> callback);
// Scheduling on the main run loop: restart callbacks and add answers are delivered only while
// scheduled.
void WiFiManagerClientScheduleWithRunLoop(const WiFiManagerClientRef& client);
void WiFiManagerClientUnscheduleFromRunLoop(const WiFiManagerClientRef& client);
// 0 when the add was taken; the callback then runs once on the main queue.
int WiFiManagerClientAddNetworkAsync(const WiFiManagerClientRef& client,
                                     const WiFiNetworkRef& network, const FKDictionary& options,
                                     WiFiAddNetworkCallback callback, const std::string& context);
std::vector<WiFiDeviceClientRef> WiFiManagerClientCopyDevices(const WiFiManagerClientRef& client);
// The current network when it was added for one session (join once), or null.
WiFiNetworkRef WiFiManagerClientCopyCurrentSessionBasedNetwork(const WiFiManagerClientRef& client);
std::vector<WiFiNetworkRef> WiFiManagerClientCopyNetworksWithBundleIdentifier(
    const WiFiManagerClientRef& client, const std::string& bundleID);
void WiFiManagerClientRemoveNetwork(const WiFiManagerClientRef& client,
                                    const WiFiNetworkRef& network);
void WiFiManagerClientRemoveNetworksWithBundleIdentifier(const WiFiManagerClientRef& client,
                                                         const std::string& bundleID);
// 0 on success; the device then has no current network.
int WiFiDeviceClientDisassociate(const WiFiDeviceClientRef& device, int reason);
std::string WiFiDeviceClientGetInterfaceName(const WiFiDeviceClientRef& device);
// The device of the interface, or null.
WiFiDeviceClientRef WiFiManagerClientGetDevice(const WiFiManagerClientRef& client,
                                               const std::string& interfaceName);
// The network the device is associated to, or null.
WiFiNetworkRef WiFiDeviceClientCopyCurrentNetwork(const WiFiDeviceClientRef& device);
// The SSID's bytes: the "SSID" data property, else the bytes of "SSID_STR".
FKData WiFiNetworkGetSSIDData(const WiFiNetworkRef& network);
// Security kinds, from "SecurityType" (or the WEP/WPA flags and an enterprise profile when the
// record has none).
bool WiFiNetworkIsEAP(const WiFiNetworkRef& network);
bool WiFiNetworkIsWPA(const WiFiNetworkRef& network);  // WPA or WPA2 personal
bool WiFiNetworkIsSAE(const WiFiNetworkRef& network);
bool WiFiNetworkIsWEP(const WiFiNetworkRef& network);
bool WiFiNetworkIsOpen(const WiFiNetworkRef& network);
