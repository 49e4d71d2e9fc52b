// An app's hotspot request: the Wi-Fi network it wants added. Secure-codable (class
// "PXHotspotConfiguration"); descriptions leave passphrases and passwords out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

// Security types.
enum : int64_t {
    PXHotspotSecurityOpen = 0,
    PXHotspotSecurityWEP = 1,
    PXHotspotSecurityWPA = 2,
    PXHotspotSecurityEnterprise = 3,
    PXHotspotSecurityHotspot20 = 4,
};

// Results of validate.
enum : int64_t {
    PXHotspotValid = 100,
    PXHotspotInvalidSSID = 101,
    PXHotspotInvalidPassphrase = 102,
    PXHotspotInvalidEAPSettings = 103,
    PXHotspotInvalidHotspot20Settings = 104,
};

struct PXHotspotEAPSettings {
    std::string username;
    std::string password;  // secret
    std::vector<int64_t> supportedEAPTypes;
    bool tlsClientCertificateRequired = false;
    FKData identityReference;
    std::vector<FKData> trustChainReferences;
    std::vector<FKData> trustedServerCertificateReferences;
    int64_t ttlsInnerAuthenticationType = 0;
    std::string outerIdentity;
    std::vector<std::string> trustedServerNames;
    int64_t preferredTLSVersion = 2;
};

struct PXHotspotHS20Settings {
    std::string domainName;
    bool roamingEnabled = false;
    std::vector<std::string> roamingConsortiumOIs;
    std::vector<std::string> naiRealmNames;
};

class PXHotspotConfiguration final : public FKObject {
  public:
    std::string SSID;
    std::string SSIDPrefix;
    bool hidden = false;
    std::optional<int64_t> lifeTimeInDays;
    bool joinOnce = false;
    int64_t securityType = PXHotspotSecurityOpen;
    std::string passphrase;  // secret
    PXHotspotEAPSettings eapSettings;
    PXHotspotHS20Settings hs20Settings;

    bool usesSSIDPrefix() const { return !SSIDPrefix.empty(); }
    // PXHotspotValid, or the first problem found.
    int64_t validate() const;

    std::string className() const override { return "PXHotspotConfiguration"; }
    std::string description() const override;

    void encodeWithCoder(class FKCoder& coder) const;
    static std::shared_ptr<PXHotspotConfiguration> initWithCoder(class FKDecoder& decoder);
    // Makes the class known to the keyed archiver (archives under "PXHotspotConfigurationKey").
    static void registerCoding();
};
