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
    bool operator==(const PXPathRule&) const = default;
};

struct PXPathController {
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
    bool operator==(const PXVPNProtocol&) const = default;
};

// A VPN part; the per-app VPN part has app rules.
struct PXVPN {
    bool enabled = false;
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
    std::vector<FKData> certificateReferences;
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
    int64_t grade = 0;

    std::optional<PXVPN> VPN;
    std::optional<PXVPN> appVPN;
    std::optional<PXPart> contentFilter;
    std::optional<PXPart> dnsProxy;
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

    std::string className() const override { return "PXConfiguration"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;
    bool operator==(const PXConfiguration& o) const;

    void encodeWithCoder(class FKCoder& coder) const;
    static std::shared_ptr<PXConfiguration> initWithCoder(class FKDecoder& decoder);

    // Archives (secure coding) and reads back; reading bounds every list and refuses wrong kinds.
    std::optional<FKData> archive(FKErrorPtr* error = nullptr) const;
    static std::shared_ptr<PXConfiguration> unarchive(const FKData& data,
                                                      FKErrorPtr* error = nullptr);
};

using PXConfigurationPtr = std::shared_ptr<PXConfiguration>;
