/*
 * Validates, describes and serializes Wi-Fi hotspot configurations. Encoding writes flat keys for
 * the basic fields and nests the EAP and Hotspot 2.0 settings in two dictionaries; decoding reads
 * the same keys, so both sides must change together. The decoder checks types and sizes through
 * the small read helpers, while validate() is a separate step that judges whether the field values
 * fit the chosen security type. registerCoding() registers the class for secure coding under its
 * own name.
 */
#include "plexon/PXHotspotConfiguration.h"

#include <mutex>

#include "fundra/FKKeyedArchiver.h"

namespace {

constexpr size_t kMaxText = 1024;
constexpr size_t kMaxList = 256;

FKValue strings(const std::vector<std::string>& list) {
    return FKValue(FKArray(list.begin(), list.end()));
}
FKValue datas(const std::vector<FKData>& list) {
    FKArray out;
    for (const auto& d : list) out.emplace_back(d);
    return FKValue(std::move(out));
}

// An absent value counts as success and leaves the output at its default, so false means only a
// wrong type or a text over kMaxText. Callers can therefore chain these helpers with || and give
// up on the first real mismatch.
bool readText(const FKValue& v, std::string* out) {
    if (v.isNone()) return true;
    if (!v.isString() || v.count() > kMaxText) return false;
    *out = *v.asString();
    return true;
}
bool readStrings(const FKValue& v, std::vector<std::string>* out) {
    if (v.isNone()) return true;
    const FKArray* a = v.asArray();
    if (!a || a->size() > kMaxList) return false;
    for (const FKValue& e : *a) {
        std::string s;
        // The explicit string test is needed because readText accepts an absent value, which would
        // otherwise be added to the list as an empty string.
        if (!e.isString() || !readText(e, &s)) return false;
        out->push_back(std::move(s));
    }
    return true;
}
bool readDatas(const FKValue& v, std::vector<FKData>* out) {
    if (v.isNone()) return true;
    const FKArray* a = v.asArray();
    if (!a || a->size() > kMaxList) return false;
    for (const FKValue& e : *a) {
        // Each blob may hold up to 65536 bytes, and the list up to kMaxList blobs; anything larger
        // rejects the whole list.
        if (!e.isData() || e.count() > (1u << 16)) return false;
        out->push_back(*e.asData());
    }
    return true;
}

}  // namespace

// Checks the network name first and the credentials second, and returns the first failure. A WPA
// configuration with an empty SSID and a four-character passphrase thus yields
// PXHotspotInvalidSSID, not PXHotspotInvalidPassphrase.
int64_t PXHotspotConfiguration::validate() const {
    // Hotspot 2.0 networks are identified by domain name, so their SSID isn't checked at all.
    if (securityType == PXHotspotSecurityHotspot20) {
        if (hs20Settings.domainName.empty()) return PXHotspotInvalidHotspot20Settings;
    } else {
        const std::string& name = usesSSIDPrefix() ? SSIDPrefix : SSID;
        // The 802.11 limit for an SSID is 32 bytes, and size() counts bytes, so a name with
        // multi-byte characters reaches it with fewer than 32 characters.
        if (name.empty() || name.size() > 32) return PXHotspotInvalidSSID;
    }
    switch (securityType) {
        case PXHotspotSecurityOpen:
            return PXHotspotValid;
        case PXHotspotSecurityWEP:
            // WEP keys are 5 or 13 characters as text, or the same keys written as 10 or 26 hex
            // digits. Only the length is compared here.
            return passphrase.size() == 5 || passphrase.size() == 13 || passphrase.size() == 10 ||
                           passphrase.size() == 26
                       ? PXHotspotValid
                       : PXHotspotInvalidPassphrase;
        case PXHotspotSecurityWPA:
            // WPA passphrases have 8 to 63 characters; a length of 64 is the raw key written in
            // hex.
            return passphrase.size() >= 8 && passphrase.size() <= 64 ? PXHotspotValid
                                                                     : PXHotspotInvalidPassphrase;
        case PXHotspotSecurityEnterprise:
        case PXHotspotSecurityHotspot20:
            return eapSettings.supportedEAPTypes.empty() ? PXHotspotInvalidEAPSettings
                                                         : PXHotspotValid;
        default:
            return PXHotspotInvalidSSID;
    }
}

// Builds a one-line summary that leaves out the passphrase and the EAP user name and password, so
// that these don't end up wherever the text is printed.
std::string PXHotspotConfiguration::description() const {
    std::string text = "{SSID = " + SSID;
    if (usesSSIDPrefix()) text += ", SSIDPrefix = " + SSIDPrefix;
    text += ", security = " + std::to_string(securityType);
    if (joinOnce) text += ", joinOnce";
    if (hidden) text += ", hidden";
    if (securityType == PXHotspotSecurityHotspot20) text += ", domain = " + hs20Settings.domainName;
    return text + "}";
}

void PXHotspotConfiguration::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(SSID), "SSID");
    coder.encodeObject(FKValue(SSIDPrefix), "SSIDPrefix");
    coder.encodeBool(hidden, "Hidden");
    // The key is written only when a lifetime is set. The decoder tests for the key's presence,
    // which keeps "no lifetime" distinct from a lifetime of 0.
    if (lifeTimeInDays) coder.encodeInt64(*lifeTimeInDays, "LifeTimeInDays");
    coder.encodeBool(joinOnce, "JoinOnce");
    coder.encodeInt64(securityType, "SecurityType");
    coder.encodeObject(FKValue(passphrase), "Passphrase");
    const auto& e = eapSettings;
    FKArray types;
    for (int64_t t : e.supportedEAPTypes) types.emplace_back(t);
    coder.encodeObject(
        FKValue(
            FKDictionary{{"Username", FKValue(e.username)},
                         {"Password", FKValue(e.password)},
                         {"Types", FKValue(std::move(types))},
                         {"TLSClientCertificateRequired", FKValue(e.tlsClientCertificateRequired)},
                         {"IdentityReference", FKValue(e.identityReference)},
                         {"TrustChain", datas(e.trustChainReferences)},
                         {"TrustedCertificates", datas(e.trustedServerCertificateReferences)},
                         {"TTLSInner", FKValue(e.ttlsInnerAuthenticationType)},
                         {"OuterIdentity", FKValue(e.outerIdentity)},
                         {"TrustedServerNames", strings(e.trustedServerNames)},
                         {"PreferredTLSVersion", FKValue(e.preferredTLSVersion)}}),
        "EAP");
    const auto& h = hs20Settings;
    coder.encodeObject(
        FKValue(FKDictionary{{"DomainName", FKValue(h.domainName)},
                             {"RoamingEnabled", FKValue(h.roamingEnabled)},
                             {"RoamingConsortiumOIs", strings(h.roamingConsortiumOIs)},
                             {"NAIRealmNames", strings(h.naiRealmNames)}}),
        "HS20");
}

// Rebuilds a configuration from the keys written by encodeWithCoder(). It returns null on a
// mistyped or oversized text or list, while a missing key leaves its field at the default. The
// result hasn't been through validate().
std::shared_ptr<PXHotspotConfiguration> PXHotspotConfiguration::initWithCoder(FKDecoder& decoder) {
    static const std::vector<std::string> kPlain = {FKDictionaryClassName, FKArrayClassName,
                                                    FKStringClassName, FKDataClassName,
                                                    FKNumberClassName};
    // Every object is decoded against the same list of plain property-list classes, so the nested
    // dictionaries can't bring in other types.
    auto get = [&](const char* key) { return decoder.decodeObjectOfClasses(kPlain, key); };
    auto c = std::make_shared<PXHotspotConfiguration>();
    c->hidden = decoder.decodeBoolForKey("Hidden");
    c->joinOnce = decoder.decodeBoolForKey("JoinOnce");
    c->securityType = decoder.decodeInt64ForKey("SecurityType");
    if (decoder.containsValueForKey("LifeTimeInDays"))
        c->lifeTimeInDays = decoder.decodeInt64ForKey("LifeTimeInDays");
    if (!readText(get("SSID"), &c->SSID) || !readText(get("SSIDPrefix"), &c->SSIDPrefix) ||
        !readText(get("Passphrase"), &c->passphrase))
        return nullptr;
    FKValue eap = get("EAP");
    if (!eap.isNone()) {
        if (!eap.isDictionary()) return nullptr;
        auto& e = c->eapSettings;
        FKValue types = eap.objectForKey("Types");
        if (!types.isNone()) {
            const FKArray* a = types.asArray();
            if (!a || a->size() > kMaxList) return nullptr;
            for (const FKValue& t : *a) {
                if (!t.isNumber()) return nullptr;
                e.supportedEAPTypes.push_back(t.integerValue());
            }
        }
        e.tlsClientCertificateRequired =
            eap.objectForKey("TLSClientCertificateRequired").boolValue();
        e.ttlsInnerAuthenticationType = eap.objectForKey("TTLSInner").integerValue();
        e.preferredTLSVersion = eap.objectForKey("PreferredTLSVersion").integerValue();
        FKValue identity = eap.objectForKey("IdentityReference");
        // An identity reference that isn't data is ignored and leaves the field at its default,
        // unlike the texts and lists below, which fail the whole decode.
        if (identity.isData()) e.identityReference = *identity.asData();
        if (!readText(eap.objectForKey("Username"), &e.username) ||
            !readText(eap.objectForKey("Password"), &e.password) ||
            !readText(eap.objectForKey("OuterIdentity"), &e.outerIdentity) ||
            !readDatas(eap.objectForKey("TrustChain"), &e.trustChainReferences) ||
            !readDatas(eap.objectForKey("TrustedCertificates"),
                       &e.trustedServerCertificateReferences) ||
            !readStrings(eap.objectForKey("TrustedServerNames"), &e.trustedServerNames))
            return nullptr;
    }
    FKValue hs = get("HS20");
    if (!hs.isNone()) {
        if (!hs.isDictionary()) return nullptr;
        auto& h = c->hs20Settings;
        h.roamingEnabled = hs.objectForKey("RoamingEnabled").boolValue();
        if (!readText(hs.objectForKey("DomainName"), &h.domainName) ||
            !readStrings(hs.objectForKey("RoamingConsortiumOIs"), &h.roamingConsortiumOIs) ||
            !readStrings(hs.objectForKey("NAIRealmNames"), &h.naiRealmNames))
            return nullptr;
    }
    // Checked last so that an error recorded by any of the decodes above discards the object.
    if (decoder.error()) return nullptr;
    return c;
}

void PXHotspotConfiguration::registerCoding() {
    // The flag makes repeated or concurrent calls register the class once.
    static std::once_flag once;
    std::call_once(once, [] {
        FKRegisterSecureCodingClass<PXHotspotConfiguration>("PXHotspotConfiguration");
    });
}
