// Network configurations: one configuration with its optional parts (VPN, per-app VPN, content
// filter, DNS proxy, relay, always-on VPN, app push, path controller). Values, so a copy is a
// deep copy. Secure-codable (class "PXConfiguration"); descriptions leave every secret out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

// One per-app rule: the signing identifier of the app it covers.
struct PXAppRule {
    std::string matchSigningIdentifier;
    std::vector<std::string> matchDomains = {};
    bool operator==(const PXAppRule&) const = default;
};

// Per-app settings of a content filter, DNS proxy or relay part.
struct PXPerApp {
    std::vector<PXAppRule> appRules;
    bool operator==(const PXPerApp&) const = default;
};

// A path rule of the path controller; the default rule matches every app.
struct PXPathRule {
    std::string matchSigningIdentifier;
    bool isDefault = false;
    int64_t cellularBehavior = 0;
    int64_t wifiBehavior = 0;
    bool denyCellularFallback = false;
    bool denyMulticast = false;
    bool multicastPreference = false;
    bool operator==(const PXPathRule&) const = default;
};

struct PXPathController {
    bool enabled = false;
    bool ignoreRouteRules = false;
    std::vector<PXPathRule> pathRules;
    bool hasNonDefaultRules() const;
    bool operator==(const PXPathController&) const = default;
};

struct PXVPNProtocol {
    int64_t type = 0;
    std::string serverAddress;
    std::string username;
    // Secret: kept in the keychain by the store, never archived or described.
    std::string password;
    FKData identityReference;
    // Secrets handed in by a client: a PKCS12 identity and its passphrase. Imported into the
    // keychain on save; never stored or described.
    FKData identityData;
    std::string identityPassphrase;
    int64_t authenticationMethod = 0;
    std::string localIdentifier;
    // Tunnel type 2 is a transparent proxy; its provider protocol carries an order.
    int64_t tunnelType = 0;
    std::optional<uint64_t> order;
    bool operator==(const PXVPNProtocol&) const = default;
};

// A VPN part; the per-app VPN part has app rules.
struct PXVPN {
    bool enabled = false;
    // A VPN part may come without a protocol.
    bool hasProtocol = true;
    PXVPNProtocol protocol;
    std::vector<PXAppRule> appRules;
    bool operator==(const PXVPN&) const = default;
};

// A content filter, DNS proxy, always-on VPN or app-push part.
struct PXPart {
    bool enabled = false;
    std::optional<PXPerApp> perApp;
    bool operator==(const PXPart&) const = default;
};

struct PXRelay {
    FKData identityReference;
    std::vector<FKData> certificateReferences = {};
    // Secrets handed in by a client, as for a VPN protocol.
    FKData identityData = {};
    std::string identityPassphrase = {};
    bool operator==(const PXRelay&) const = default;
};

struct PXRelayPart {
    bool enabled = false;
    std::vector<PXRelay> relays;
    std::optional<PXPerApp> perApp;
    bool operator==(const PXRelayPart&) const = default;
};

class PXConfiguration final : public FKObject {
  public:
    PXConfiguration() = default;

    FKUUID identifier;
    std::string name;
    // The bundle identifier of the app that owns the configuration ("" for none).
    std::string application;
    // The provider's plugin type (its app's bundle identifier).
    std::string pluginType;
    std::string externalIdentifier;
    std::string applicationName;
    int64_t grade = 0;
    // The payload information of a configuration installed by a profile: its profile source
    // (2: device management).
    std::optional<int64_t> profileSource;

    std::optional<PXVPN> VPN;
    std::optional<PXVPN> appVPN;
    std::optional<PXPart> contentFilter;
    std::optional<PXPart> dnsProxy;
    std::optional<PXPart> dnsSettings;
    std::optional<PXRelayPart> relay;
    std::optional<PXPart> alwaysOnVPN;
    std::optional<PXPart> appPush;
    std::optional<PXPathController> pathController;

    std::shared_ptr<PXConfiguration> copy() const {
        return std::make_shared<PXConfiguration>(*this);
    }

    // The per-app settings of the first of content filter, DNS proxy and relay that has them.
    const PXPerApp* firstPerApp() const;

    // Fills the protocol passwords from the system keychain; clears them there.
    void copyPasswordsFromSystemKeychain();
    void clearSystemKeychain() const;

    // Drops the identity data and passphrases a client handed in (after they were imported).
    void clearIdentitySecrets();

    std::string className() const override { return "PXConfiguration"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;
    bool operator==(const PXConfiguration& o) const;

    void encodeWithCoder(class FKCoder& coder) const;
    static std::shared_ptr<PXConfiguration> initWithCoder(class FKDecoder& decoder);

    // Registers the class for secure coding (archive and unarchive do so themselves).
    static void registerSecureCoding();

    // Archives (secure coding) and reads back; reading bounds every list and refuses wrong kinds.
    std::optional<FKData> archive(FKErrorPtr* error = nullptr) const;
    static std::shared_ptr<PXConfiguration> unarchive(const FKData& data,
                                                      FKErrorPtr* error = nullptr);
};

using PXConfigurationPtr = std::shared_ptr<PXConfiguration>;
