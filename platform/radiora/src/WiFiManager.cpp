/*
 * Emulates the Wi-Fi manager on one property list file. Almost nothing is cached: a call that
 * needs devices, networks or the current network reads the whole file again, and a call that
 * changes them writes the whole dictionary back. These steps run under one process-wide lock,
 * which the exported functions take and the small helpers expect to be held. An add has two
 * stages: a check on the caller's thread, then a task on the main queue that stores the record and
 * password and calls back after releasing the lock. Network objects are detached copies, so
 * editing one changes nothing on disk until it is added.
 */
#include "radiora/WiFiManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "guardra/GvdItem.h"
#include "radiora/RadioraTesting.h"
#include "system/Dispatch.h"
#include "system/Notify.h"

// These strings are also the property names inside stored records, so changing one makes that
// property unfindable in existing state files.
const char* const kWiFiSSIDKey = "SSID_STR";
const char* const kWiFiHiddenNetworkKey = "HIDDEN_NETWORK";
const char* const kWiFiAPModeKey = "AP_MODE";
const char* const kWiFiNetworkPasswordStringKey = "WiFiNetworkPasswordString";
const char* const kWiFiNetworkEnterpriseProfile = "EnterpriseProfile";
const char* const kWiFiIsHotspot = "IsHotspot";
const char* const kWiFiDomainName = "DomainName";
const char* const kWiFiSPRoaming = "SPRoaming";
const char* const kWiFiRoamingConsortiumOIs = "RoamingConsortiumOIs";
const char* const kWiFiNaiRealmName = "NaiRealmName";
const char* const kWiFiNetworkBundleIdentifierKey = "BundleIdentifier";
const char* const kWiFiBSSIDKey = "BSSID";
const char* const kWiFiSSIDDataKey = "SSID";
const char* const kWiFiSecurityTypeKey = "SecurityType";
const char* const kWiFiCurrentInterfaceKey = "Interface";
const char* const kWiFiAddNetworkOriginatorKey = "Originator";
const char* const kWiFiAddNetworkDisassociateOnSessionEndKey = "DisassociateOnSessionEnd";
const char* const kWiFiAddNetworkUseSSIDPrefixKey = "UseSSIDPrefix";

namespace {

constexpr const char* kStateDirectory = "/var/db/radiora";
constexpr const char* kStateFile = "/var/db/radiora/wifi.plist";
constexpr const char* kSessionBasedKey = "SessionBased";

// The mutex is not recursive: a function holding it must not call another function here that takes
// it, or the thread deadlocks. It orders threads of this process only.
std::mutex& stateLock() {
    static std::mutex m;
    return m;
}

// The caller holds stateLock(). Content that is not a dictionary reads as an empty state, so
// callers need no separate case for it.
FKDictionary readState() {
    FKValue v = FKPropertyListReadFile(FKDevicePath(kStateFile));
    return v.isDictionary() ? *v.asDictionary() : FKDictionary{};
}

// The caller holds stateLock() from its readState() on, so that no other change falls between the
// two. The file is replaced as a whole: keys a caller does not touch, such as the fixtures,
// survive only because it starts from the state it read.
bool writeState(const FKDictionary& state) {
    std::string dir = FKDevicePath(kStateDirectory);
    // The mode given at creation is subject to the umask and does not alter a directory that
    // already exists, so the chmod sets 0700 in both cases.
    FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0700);
    ::chmod(dir.c_str(), 0700);
    auto data = FKPropertyListSerialization::dataWithPropertyList(FKValue(state),
                                                                  FKPropertyListFormat::Binary);
    return data && FKWriteFileAtomically(FKDevicePath(kStateFile), *data, 0600);
}

// Returns a copy, empty when the key is absent or holds another kind. Edits take effect only once
// the array is put back into the state.
FKArray arrayOf(const FKDictionary& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->second.isArray() ? *it->second.asArray() : FKArray{};
}

// An absent key, a value of another kind and an empty string all give "", so callers cannot tell
// them apart.
std::string text(const FKDictionary& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->second.isString() ? *it->second.asString() : std::string();
}

// Only properties are restored. The WEP/WPA flags, expiry and password are not part of a stored
// record and start at their defaults.
WiFiNetworkRef networkFrom(const FKValue& v) {
    if (!v.isDictionary()) return nullptr;
    return WiFiNetworkCreate(*v.asDictionary());
}

// The network's name: its Hotspot 2.0 domain or its SSID.
std::string nameOf(const FKDictionary& p) {
    // This name is a network's identity when it is replaced, removed or given a keychain account.
    // With IsHotspot true, DomainName "example.com" and SSID_STR "Cafe" the name is "example.com";
    // with IsHotspot false it is "Cafe". A hotspot without a domain gives "", not its SSID.
    return p.count(kWiFiIsHotspot) && p.at(kWiFiIsHotspot).boolValue() ? text(p, kWiFiDomainName)
                                                                       : text(p, kWiFiSSIDKey);
}

void storePassword(const std::string& name, const std::string& password) {
    // An empty password leaves an item already stored under this name as it is.
    if (password.empty()) return;
    FKDictionary q{{kGvdClass, FKValue(kGvdClassGenericPassword)},
                   {kGvdAttrService, FKValue("com.korvane.radiora")},
                   {kGvdAttrAccount, FKValue(FKData(name.begin(), name.end()))}};
    FKData secret(password.begin(), password.end());
    // The secret goes into a copy, because q must stay a pure search query for the update that
    // follows when the item already exists.
    FKDictionary add = q;
    add[kGvdValueData] = FKValue(secret);
    if (GvdItemAdd(add, nullptr) == errGvdDuplicateItem)
        GvdItemUpdate(q, {{kGvdValueData, FKValue(secret)}});
}

}  // namespace

// Holds only the restart registration. Networks and devices live in the shared file, so all
// clients see the same ones.
class WiFiManagerClient {
  public:
    std::function<void()> restart;
    bool scheduled = false;
    // Identifies the notification registration while scheduled is true; -1 otherwise.
    int token = -1;
};

// A handle that carries just the interface name. Its association is looked up in the file at each
// call, so it does not go stale when the state changes.
class WiFiDeviceClient {
  public:
    std::string interface;
};

std::string WiFiNetwork::description() const {
    return "<WiFiNetwork " + nameOf(properties) + ">";
}

WiFiNetworkRef WiFiNetworkCreate(const FKDictionary& properties) {
    auto n = std::make_shared<WiFiNetwork>();
    n->properties = properties;
    // Properties are written to the state file as they stand, so the password text must not remain
    // among them. It is dropped here, not moved to the password field; WiFiNetworkSetPassword or
    // WiFiNetworkSetProperty sets that.
    n->properties.erase(kWiFiNetworkPasswordStringKey);
    return n;
}

void WiFiNetworkSetProperty(const WiFiNetworkRef& network, const std::string& key,
                            const FKValue& value) {
    if (!network) return;
    // The password key is diverted to its own field, so it never enters the properties and
    // WiFiNetworkGetProperty does not return it. A value that is not a string clears the password.
    if (key == kWiFiNetworkPasswordStringKey) {
        network->password = value.isString() ? *value.asString() : "";
        return;
    }
    network->properties[key] = value;
}

FKValue WiFiNetworkGetProperty(const WiFiNetworkRef& network, const std::string& key) {
    if (!network) return {};
    auto it = network->properties.find(key);
    return it == network->properties.end() ? FKValue() : it->second;
}

void WiFiNetworkSetWEP(const WiFiNetworkRef& network, bool on) {
    if (network) network->wep = on;
}
void WiFiNetworkSetWPA(const WiFiNetworkRef& network, bool on) {
    if (network) network->wpa = on;
}
void WiFiNetworkSetPassword(const WiFiNetworkRef& network, const std::string& password) {
    if (network) network->password = password;
}
void WiFiNetworkSetExpireDate(const WiFiNetworkRef& network, const FKDate& date) {
    if (network) network->expireDate = date;
}
std::string WiFiNetworkGetSSID(const WiFiNetworkRef& network) {
    return network ? text(network->properties, kWiFiSSIDKey) : "";
}
bool WiFiNetworkIsHotspot20(const WiFiNetworkRef& network) {
    return network && WiFiNetworkGetProperty(network, kWiFiIsHotspot).boolValue();
}
std::string WiFiNetworkGetHotspot20DomainName(const WiFiNetworkRef& network) {
    return WiFiNetworkIsHotspot20(network) ? text(network->properties, kWiFiDomainName) : "";
}

WiFiManagerClientRef WiFiManagerClientCreate() {
    return std::make_shared<WiFiManagerClient>();
}

void WiFiManagerClientRegisterServerRestartCallback(const WiFiManagerClientRef& client,
                                                    std::function<void()> callback) {
    if (client) client->restart = std::move(callback);
}

void WiFiManagerClientScheduleWithRunLoop(const WiFiManagerClientRef& client) {
    // A second registration would overwrite the token, and the first could then no longer be
    // cancelled.
    if (!client || client->scheduled) return;
    client->scheduled = true;
    // The handler holds the client weakly so that the registration does not keep it alive. It
    // checks scheduled again because a post may already be queued when the client is unscheduled.
    std::weak_ptr<WiFiManagerClient> weak = client;
    notify_register_dispatch(kWiFiRestartNotification, &client->token, dispatch_get_main_queue(),
                             [weak](int) {
                                 auto c = weak.lock();
                                 if (c && c->scheduled && c->restart) c->restart();
                             });
}

void WiFiManagerClientUnscheduleFromRunLoop(const WiFiManagerClientRef& client) {
    if (!client || !client->scheduled) return;
    // Clearing the flag first makes a handler that is already queued do nothing.
    client->scheduled = false;
    notify_cancel(client->token);
    client->token = -1;
}

int WiFiManagerClientAddNetworkAsync(const WiFiManagerClientRef& client,
                                     const WiFiNetworkRef& network, const FKDictionary& options,
                                     WiFiAddNetworkCallback callback, const std::string& context) {
    // With a nonzero return the callback never runs.
    if (!client || !network || !callback) return -1;
    // Record and password are copied now, so later changes to the network object do not affect
    // this add.
    FKDictionary record = network->properties;
    auto bundle = options.find(kWiFiNetworkBundleIdentifierKey);
    // The bundle identifier in the options overrides one among the network's properties.
    if (bundle != options.end()) record[kWiFiNetworkBundleIdentifierKey] = bundle->second;
    auto session = options.find(kWiFiAddNetworkDisassociateOnSessionEndKey);
    bool sessionBased = session != options.end() && session->second.boolValue();
    std::string password = network->password;
    {
        std::lock_guard<std::mutex> guard(stateLock());
        FKDictionary state = readState();
        // The fixture "AddNetworkStatus" refuses the add at once with that status.
        if (auto status = state.find("AddNetworkStatus"); status != state.end())
            return int(status->second.integerValue());
        // The fixture "HoldAdds" leaves adds unanswered (the user never decides).
        if (state.count("HoldAdds")) return 0;
    }
    // The state is read afresh in the task, so "AddNetworkResult" counts as it stands when the
    // answer is made, not when the add was requested.
    std::weak_ptr<WiFiManagerClient> weak = client;
    dispatch_async(
        dispatch_get_main_queue(), [weak, record, sessionBased, password, callback, context] {
            int result = 0;
            {
                std::lock_guard<std::mutex> guard(stateLock());
                FKDictionary state = readState();
                auto fixture = state.find("AddNetworkResult");
                if (fixture != state.end()) result = int(fixture->second.integerValue());
                if (result == 0 || result == 6 || result == 7) {
                    FKArray networks = arrayOf(state, "networks");
                    std::string name = nameOf(record);
                    // Removing records of the same name before appending keeps one per name.
                    // Adding a known network again replaces its properties entirely and moves it
                    // to the end.
                    networks.erase(std::remove_if(networks.begin(), networks.end(),
                                                  [&](const FKValue& n) {
                                                      return n.isDictionary() &&
                                                             nameOf(*n.asDictionary()) == name;
                                                  }),
                                   networks.end());
                    networks.emplace_back(record);
                    state["networks"] = FKValue(std::move(networks));
                    // Results 0 and 6 always make the network current. Result 7 does so only for a
                    // session-based add; otherwise the network is stored and "current" stays as it
                    // was.
                    if (sessionBased || result != 7) {
                        // The session mark goes on the copy under "current" only, not on the
                        // record in "networks".
                        FKDictionary current = record;
                        current[kSessionBasedKey] = FKValue(sessionBased);
                        state["current"] = FKValue(std::move(current));
                    }
                    writeState(state);
                    storePassword(name, password);
                }
            }
            // The lock is released by now, so the callback may call functions that take it. The
            // network was stored whether or not the client still exists.
            if (weak.lock()) callback(result, context);
        });
    return 0;
}

// Each call makes new handles, so compare devices by interface name, not by pointer. Entries that
// are not strings are skipped.
std::vector<WiFiDeviceClientRef> WiFiManagerClientCopyDevices(const WiFiManagerClientRef& client) {
    std::vector<WiFiDeviceClientRef> out;
    if (!client) return out;
    std::lock_guard<std::mutex> guard(stateLock());
    for (const FKValue& v : arrayOf(readState(), "devices")) {
        if (!v.isString()) continue;
        auto d = std::make_shared<WiFiDeviceClient>();
        d->interface = *v.asString();
        out.push_back(d);
    }
    return out;
}

WiFiNetworkRef WiFiManagerClientCopyCurrentSessionBasedNetwork(const WiFiManagerClientRef& client) {
    if (!client) return nullptr;
    std::lock_guard<std::mutex> guard(stateLock());
    FKDictionary state = readState();
    auto it = state.find("current");
    if (it == state.end() || !it->second.objectForKey(kSessionBasedKey).boolValue()) return nullptr;
    return networkFrom(it->second);
}

std::vector<WiFiNetworkRef> WiFiManagerClientCopyNetworksWithBundleIdentifier(
    const WiFiManagerClientRef& client, const std::string& bundleID) {
    std::vector<WiFiNetworkRef> out;
    if (!client) return out;
    std::lock_guard<std::mutex> guard(stateLock());
    // A record without a bundle identifier reads as "", so an empty bundleID selects those
    // records.
    for (const FKValue& v : arrayOf(readState(), "networks"))
        if (v.isDictionary() &&
            text(*v.asDictionary(), kWiFiNetworkBundleIdentifierKey) == bundleID)
            out.push_back(networkFrom(v));
    return out;
}

// Matches by name, so any network object with the same name will do. Only the first match goes:
// adds keep names unique, but a seeded file may hold duplicates. The "current" entry is not
// touched.
void WiFiManagerClientRemoveNetwork(const WiFiManagerClientRef& client,
                                    const WiFiNetworkRef& network) {
    if (!client || !network) return;
    std::lock_guard<std::mutex> guard(stateLock());
    FKDictionary state = readState();
    FKArray networks = arrayOf(state, "networks");
    std::string name = nameOf(network->properties);
    auto it = std::find_if(networks.begin(), networks.end(), [&](const FKValue& n) {
        return n.isDictionary() && nameOf(*n.asDictionary()) == name;
    });
    if (it == networks.end()) return;
    networks.erase(it);
    state["networks"] = FKValue(std::move(networks));
    writeState(state);
}

void WiFiManagerClientRemoveNetworksWithBundleIdentifier(const WiFiManagerClientRef& client,
                                                         const std::string& bundleID) {
    if (!client) return;
    std::lock_guard<std::mutex> guard(stateLock());
    FKDictionary state = readState();
    FKArray networks = arrayOf(state, "networks");
    auto end = std::remove_if(networks.begin(), networks.end(), [&](const FKValue& n) {
        return n.isDictionary() &&
               text(*n.asDictionary(), kWiFiNetworkBundleIdentifierKey) == bundleID;
    });
    // Nothing matched, so the file is not rewritten.
    if (end == networks.end()) return;
    networks.erase(end, networks.end());
    state["networks"] = FKValue(std::move(networks));
    writeState(state);
}

int WiFiDeviceClientDisassociate(const WiFiDeviceClientRef& device, int) {
    if (!device) return -1;
    std::lock_guard<std::mutex> guard(stateLock());
    FKDictionary state = readState();
    // Erasing an absent key is no error, so disassociating twice succeeds as long as the write
    // does.
    state.erase("current");
    return writeState(state) ? 0 : -1;
}

std::string WiFiDeviceClientGetInterfaceName(const WiFiDeviceClientRef& device) {
    return device ? device->interface : "";
}

std::string RadioraTestingStatePath() {
    return FKDevicePath(kStateFile);
}

// Takes the lock so that seeding cannot fall between another thread's read and write of the state.
bool RadioraTestingWriteState(const FKDictionary& state) {
    std::lock_guard<std::mutex> guard(stateLock());
    return writeState(state);
}

FKDictionary RadioraTestingReadState() {
    std::lock_guard<std::mutex> guard(stateLock());
    return readState();
}

WiFiDeviceClientRef WiFiManagerClientGetDevice(const WiFiManagerClientRef& client,
                                               const std::string& interfaceName) {
    // WiFiManagerClientCopyDevices takes the lock, so it must not be held here. A null client
    // gives an empty list and therefore null.
    for (const WiFiDeviceClientRef& d : WiFiManagerClientCopyDevices(client))
        if (d->interface == interfaceName) return d;
    return nullptr;
}

WiFiNetworkRef WiFiDeviceClientCopyCurrentNetwork(const WiFiDeviceClientRef& device) {
    if (!device) return nullptr;
    std::lock_guard<std::mutex> guard(stateLock());
    FKDictionary state = readState();
    auto it = state.find("current");
    if (it == state.end() || !it->second.isDictionary()) return nullptr;
    std::string owner = text(*it->second.asDictionary(), kWiFiCurrentInterfaceKey);
    // With devices "en0" and "en1" and no "Interface" in the current record, en0 gets the network
    // and en1 gets null; with "Interface" set to "en1" it is the other way round.
    if (owner.empty()) {
        FKArray devices = arrayOf(state, "devices");
        if (!devices.empty() && devices.front().isString()) owner = *devices.front().asString();
    }
    if (owner != device->interface) return nullptr;
    return networkFrom(it->second);
}

FKData WiFiNetworkGetSSIDData(const WiFiNetworkRef& network) {
    if (!network) return {};
    auto it = network->properties.find(kWiFiSSIDDataKey);
    // An SSID is a run of bytes that need not be valid text, so the data property goes before the
    // string.
    if (it != network->properties.end() && it->second.isData()) return *it->second.asData();
    std::string ssid = WiFiNetworkGetSSID(network);
    return FKData(ssid.begin(), ssid.end());
}

namespace {

// Gives "" for a null network or one without a security type; the checks below fall back to the
// flags only then.
std::string securityOf(const WiFiNetworkRef& network) {
    if (!network) return std::string();
    return text(network->properties, kWiFiSecurityTypeKey);
}

}  // namespace

// An enterprise profile counts by its presence; its value is not examined.
bool WiFiNetworkIsEAP(const WiFiNetworkRef& network) {
    return network && (securityOf(network) == "EAP" ||
                       network->properties.count(kWiFiNetworkEnterpriseProfile) != 0);
}
bool WiFiNetworkIsWPA(const WiFiNetworkRef& network) {
    std::string s = securityOf(network);
    // A stated type outranks the flag: with SecurityType "Open" and the WPA flag set, this is
    // false.
    return network && (s == "WPA" || s == "WPA2" || (s.empty() && network->wpa));
}
bool WiFiNetworkIsSAE(const WiFiNetworkRef& network) {
    // No flag exists for SAE, so the text alone decides. A null network gives "" and so false.
    return securityOf(network) == "SAE";
}
bool WiFiNetworkIsWEP(const WiFiNetworkRef& network) {
    std::string s = securityOf(network);
    return network && (s == "WEP" || (s.empty() && network->wep));
}
bool WiFiNetworkIsOpen(const WiFiNetworkRef& network) {
    // Without a type, a network is open only when both flags are off and it has no enterprise
    // profile. An unrecognised type text is not taken as open.
    std::string s = securityOf(network);
    return network && (s == "Open" ||
                       (s.empty() && !network->wep && !network->wpa && !WiFiNetworkIsEAP(network)));
}
