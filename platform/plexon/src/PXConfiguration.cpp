/*
 * Turns a network configuration into a keyed archive and back, and keeps its VPN password in the
 * keychain instead of in the archive. For encoding, the Value functions build plain dictionaries,
 * arrays, strings, numbers and data from the parts that are set; for decoding, the read functions
 * check kinds and sizes and fill the parts again. Both directions meet on the same string keys, so
 * a key changed on one side must change on the other. A part that is not set is written as no key
 * at all, and a value that a reader refuses makes the whole decode fail. The password travels
 * apart, under a keychain account derived from the identifier.
 */
#include "plexon/PXConfiguration.h"

#include <mutex>

#include "fundra/FKKeyedArchiver.h"
#include "guardra/GvdItem.h"

namespace {

// Limits applied on decoding only: an array may hold 4096 elements and a string may have a count
// of 4096, and one more makes the decode fail. The encoding side does not check them, so a longer
// list can be archived but not read back.
constexpr size_t kMaxList = 4096;
constexpr size_t kMaxText = 4096;
constexpr const char* kKeychainService = "com.korvane.plexon";
constexpr const char* kKeychainGroup = "com.korvane.plexon";

// A rule takes one of two shapes, and readRules accepts both. Without domains it is the bare
// signing identifier string; with domains it becomes a dictionary. For example, a rule for "a"
// with no domains gives "a", and with domain "x.org" it gives {SigningIdentifier: "a",
// MatchDomains: ["x.org"]}.
FKValue rulesValue(const std::vector<PXAppRule>& rules) {
    FKArray out;
    for (const auto& r : rules) {
        if (r.matchDomains.empty()) {
            out.emplace_back(r.matchSigningIdentifier);
            continue;
        }
        FKArray domains;
        for (const auto& d : r.matchDomains) domains.emplace_back(d);
        out.emplace_back(FKDictionary{{"SigningIdentifier", FKValue(r.matchSigningIdentifier)},
                                      {"MatchDomains", FKValue(std::move(domains))}});
    }
    return FKValue(std::move(out));
}

// An unset optional gives a none value, which is different from a per-app part with an empty rule
// list: the latter is written as a dictionary and comes back as set.
FKValue perAppValue(const std::optional<PXPerApp>& p) {
    if (!p) return {};
    return FKValue(FKDictionary{{"AppRules", rulesValue(p->appRules)}});
}

// PerApp is added only when it is set, so that readPart finds no key and leaves the optional
// unset.
FKValue partValue(const std::optional<PXPart>& p) {
    if (!p) return {};
    FKDictionary d{{"Enabled", FKValue(p->enabled)}};
    if (p->perApp) d["PerApp"] = perAppValue(p->perApp);
    return FKValue(std::move(d));
}

// The protocol's password is deliberately not among the keys here, so an archive does not carry
// it; it has to be fetched from the keychain after decoding.
FKValue vpnValue(const std::optional<PXVPN>& v) {
    if (!v) return {};
    const PXVPNProtocol& p = v->protocol;
    FKDictionary protocol{{"Type", FKValue(p.type)},
                          {"ServerAddress", FKValue(p.serverAddress)},
                          {"Username", FKValue(p.username)},
                          {"IdentityReference", FKValue(p.identityReference)},
                          {"AuthenticationMethod", FKValue(p.authenticationMethod)},
                          {"LocalIdentifier", FKValue(p.localIdentifier)},
                          {"TunnelType", FKValue(p.tunnelType)}};
    // Empty identity data and an empty passphrase get no key, so a configuration whose identity
    // secrets were cleared archives without a trace of them.
    if (!p.identityData.empty()) protocol["IdentityData"] = FKValue(p.identityData);
    if (!p.identityPassphrase.empty())
        protocol["IdentityPassphrase"] = FKValue(p.identityPassphrase);
    // An order of 0 is still written, because the test is whether the optional is set and not
    // whether its value is non-zero.
    if (p.order) protocol["Order"] = FKValue(int64_t(*p.order));
    FKDictionary d{{"Enabled", FKValue(v->enabled)}, {"AppRules", rulesValue(v->appRules)}};
    // The presence of this key is what carries hasProtocol: readVPN sets the flag exactly when it
    // finds the key, and with the flag unset the protocol fields are dropped.
    if (v->hasProtocol) d["Protocol"] = FKValue(std::move(protocol));
    return FKValue(std::move(d));
}

// Readers: false when a value has the wrong kind or a list is too long.
bool readText(const FKValue& v, std::string* out) {
    // A missing key counts as success and leaves the output at its default. Callers that need a
    // real string, such as the elements of an array, must test isString themselves first.
    if (v.isNone()) return true;
    if (!v.isString() || v.count() > kMaxText) return false;
    *out = *v.asString();
    return true;
}

// Appends to the output as it goes, so after a false return the vector may hold the rules read so
// far. The callers pass a vector inside a local object that they drop on failure.
bool readRules(const FKValue& v, std::vector<PXAppRule>* out) {
    if (v.isNone()) return true;
    const FKArray* a = v.asArray();
    if (!a || a->size() > kMaxList) return false;
    for (const FKValue& e : *a) {
        PXAppRule rule;
        if (e.isDictionary()) {
            if (!readText(e.objectForKey("SigningIdentifier"), &rule.matchSigningIdentifier))
                return false;
            // The local keeps the value alive while d points at the array in it.
            FKValue domains = e.objectForKey("MatchDomains");
            const FKArray* d = domains.asArray();
            // An absent MatchDomains is allowed and means no domains, but a present value of
            // another kind is refused. In the first case d is null, which the loop condition below
            // has to test.
            if (!domains.isNone() && (!d || d->size() > kMaxList)) return false;
            for (size_t i = 0; d && i < d->size(); ++i) {
                std::string domain;
                // The kind is tested first because readText would accept a none element and add an
                // empty domain.
                if (!(*d)[i].isString() || !readText((*d)[i], &domain)) return false;
                rule.matchDomains.push_back(std::move(domain));
            }
        } else if (!e.isString() || !readText(e, &rule.matchSigningIdentifier)) {
            return false;
        }
        out->push_back(std::move(rule));
    }
    return true;
}

// The result is built in a local and moved out only once everything in it was accepted, so a
// refused value leaves the optional as it was. The readers below for the other optional parts work
// the same way.
bool readPerApp(const FKValue& v, std::optional<PXPerApp>* out) {
    if (v.isNone()) return true;
    if (!v.isDictionary()) return false;
    PXPerApp p;
    if (!readRules(v.objectForKey("AppRules"), &p.appRules)) return false;
    *out = std::move(p);
    return true;
}

bool readPart(const FKValue& v, std::optional<PXPart>* out) {
    if (v.isNone()) return true;
    if (!v.isDictionary()) return false;
    PXPart p;
    p.enabled = v.objectForKey("Enabled").boolValue();
    if (!readPerApp(v.objectForKey("PerApp"), &p.perApp)) return false;
    *out = std::move(p);
    return true;
}

// Accepts up to 65536 bytes (1 shifted left by 16). A missing value leaves the output at its
// default, as in readText.
bool readData(const FKValue& v, FKData* out) {
    if (v.isNone()) return true;
    if (!v.isData() || v.count() > (1u << 16)) return false;
    *out = *v.asData();
    return true;
}

// Reads either of the two VPN parts, which share one layout. Strings, data and rules go through
// the checking readers, while the type numbers are taken as they come, without a range check.
bool readVPN(const FKValue& v, std::optional<PXVPN>* out) {
    if (v.isNone()) return true;
    if (!v.isDictionary()) return false;
    PXVPN vpn;
    vpn.enabled = v.objectForKey("Enabled").boolValue();
    FKValue protocol = v.objectForKey("Protocol");
    vpn.hasProtocol = !protocol.isNone();
    if (!protocol.isNone()) {
        if (!protocol.isDictionary()) return false;
        PXVPNProtocol& p = vpn.protocol;
        p.type = protocol.objectForKey("Type").integerValue();
        p.authenticationMethod = protocol.objectForKey("AuthenticationMethod").integerValue();
        p.tunnelType = protocol.objectForKey("TunnelType").integerValue();
        FKValue order = protocol.objectForKey("Order");
        if (!order.isNone()) {
            // The order is kept unsigned, so a negative number is refused here; converted, -1
            // would turn into the largest 64-bit value.
            if (!order.isNumber() || order.integerValue() < 0) return false;
            p.order = uint64_t(order.integerValue());
        }
        if (!readText(protocol.objectForKey("ServerAddress"), &p.serverAddress) ||
            !readText(protocol.objectForKey("Username"), &p.username) ||
            !readText(protocol.objectForKey("LocalIdentifier"), &p.localIdentifier) ||
            !readText(protocol.objectForKey("IdentityPassphrase"), &p.identityPassphrase) ||
            !readData(protocol.objectForKey("IdentityData"), &p.identityData) ||
            !readData(protocol.objectForKey("IdentityReference"), &p.identityReference))
            return false;
    }
    if (!readRules(v.objectForKey("AppRules"), &vpn.appRules)) return false;
    *out = std::move(vpn);
    return true;
}

// Differs from readPart by its list of relays. One bad relay, or one bad certificate reference
// inside it, refuses the whole part instead of being skipped.
bool readRelay(const FKValue& v, std::optional<PXRelayPart>* out) {
    if (v.isNone()) return true;
    if (!v.isDictionary()) return false;
    PXRelayPart part;
    part.enabled = v.objectForKey("Enabled").boolValue();
    FKValue relays = v.objectForKey("Relays");
    if (!relays.isNone()) {
        const FKArray* a = relays.asArray();
        if (!a || a->size() > kMaxList) return false;
        for (const FKValue& r : *a) {
            if (!r.isDictionary()) return false;
            PXRelay relay;
            if (!readData(r.objectForKey("IdentityReference"), &relay.identityReference) ||
                !readData(r.objectForKey("IdentityData"), &relay.identityData) ||
                !readText(r.objectForKey("IdentityPassphrase"), &relay.identityPassphrase))
                return false;
            FKValue certs = r.objectForKey("CertificateReferences");
            if (!certs.isNone()) {
                const FKArray* c = certs.asArray();
                if (!c || c->size() > kMaxList) return false;
                for (const FKValue& e : *c) {
                    FKData ref;
                    // A none element would pass readData and add an empty reference, hence the
                    // separate isData test.
                    if (!e.isData() || !readData(e, &ref)) return false;
                    relay.certificateReferences.push_back(std::move(ref));
                }
            }
            part.relays.push_back(std::move(relay));
        }
    }
    if (!readPerApp(v.objectForKey("PerApp"), &part.perApp)) return false;
    *out = std::move(part);
    return true;
}

// Counterpart of readRelay. The two references are written even when they are empty, while
// identity data and passphrase appear only when they hold something.
FKValue relayValue(const std::optional<PXRelayPart>& r) {
    if (!r) return {};
    FKArray relays;
    for (const auto& relay : r->relays) {
        FKArray certs;
        for (const auto& c : relay.certificateReferences) certs.emplace_back(c);
        FKDictionary d{{"IdentityReference", FKValue(relay.identityReference)},
                       {"CertificateReferences", FKValue(std::move(certs))}};
        if (!relay.identityData.empty()) d["IdentityData"] = FKValue(relay.identityData);
        if (!relay.identityPassphrase.empty())
            d["IdentityPassphrase"] = FKValue(relay.identityPassphrase);
        relays.emplace_back(std::move(d));
    }
    FKDictionary d{{"Enabled", FKValue(r->enabled)}, {"Relays", FKValue(std::move(relays))}};
    if (r->perApp) d["PerApp"] = perAppValue(r->perApp);
    return FKValue(std::move(d));
}

// Counterpart of readPathController, which must use the same keys for each rule. The rules keep
// their order in the array.
FKValue pathControllerValue(const std::optional<PXPathController>& p) {
    if (!p) return {};
    FKArray rules;
    for (const auto& r : p->pathRules)
        rules.emplace_back(
            FKDictionary{{"MatchSigningIdentifier", FKValue(r.matchSigningIdentifier)},
                         {"Default", FKValue(r.isDefault)},
                         {"CellularBehavior", FKValue(r.cellularBehavior)},
                         {"WiFiBehavior", FKValue(r.wifiBehavior)},
                         {"DenyCellularFallback", FKValue(r.denyCellularFallback)},
                         {"DenyMulticast", FKValue(r.denyMulticast)},
                         {"MulticastPreference", FKValue(r.multicastPreference)}});
    return FKValue(FKDictionary{{"Enabled", FKValue(p->enabled)},
                                {"IgnoreRouteRules", FKValue(p->ignoreRouteRules)},
                                {"PathRules", FKValue(std::move(rules))}});
}

// Behavior numbers are not range-checked, so code that switches on them has to cope with values it
// does not know.
bool readPathController(const FKValue& v, std::optional<PXPathController>* out) {
    if (v.isNone()) return true;
    if (!v.isDictionary()) return false;
    PXPathController p;
    p.enabled = v.objectForKey("Enabled").boolValue();
    p.ignoreRouteRules = v.objectForKey("IgnoreRouteRules").boolValue();
    FKValue rules = v.objectForKey("PathRules");
    if (!rules.isNone()) {
        const FKArray* a = rules.asArray();
        if (!a || a->size() > kMaxList) return false;
        for (const FKValue& r : *a) {
            if (!r.isDictionary()) return false;
            PXPathRule rule;
            if (!readText(r.objectForKey("MatchSigningIdentifier"), &rule.matchSigningIdentifier))
                return false;
            rule.isDefault = r.objectForKey("Default").boolValue();
            rule.cellularBehavior = r.objectForKey("CellularBehavior").integerValue();
            rule.wifiBehavior = r.objectForKey("WiFiBehavior").integerValue();
            rule.denyCellularFallback = r.objectForKey("DenyCellularFallback").boolValue();
            rule.denyMulticast = r.objectForKey("DenyMulticast").boolValue();
            rule.multicastPreference = r.objectForKey("MulticastPreference").boolValue();
            p.pathRules.push_back(std::move(rule));
        }
    }
    *out = std::move(p);
    return true;
}

// The class must be registered under this name before an archive is made or opened. call_once lets
// every entry point ask for it, from whatever thread, while the registration itself runs a single
// time.
void registerCoding() {
    static std::once_flag once;
    std::call_once(once, [] { FKRegisterSecureCodingClass<PXConfiguration>("PXConfiguration"); });
}

// Names the one password item of a configuration. Reading, adding, updating and deleting all start
// from this query, so a change to the account format would leave items stored earlier out of
// reach. With identifier text U, the account is the bytes of "U.password".
FKDictionary passwordQuery(const FKUUID& identifier) {
    std::string account = identifier.UUIDString() + ".password";
    return {{kGvdClass, FKValue(kGvdClassGenericPassword)},
            {kGvdAttrAccessGroup, FKValue(kKeychainGroup)},
            {kGvdAttrService, FKValue(kKeychainService)},
            {kGvdAttrAccount, FKValue(FKData(account.begin(), account.end()))}};
}

// The leading space separates the parts in description, for example " Relay(disabled)".
std::string partText(const char* name, bool enabled) {
    return std::string(" ") + name + (enabled ? "(enabled)" : "(disabled)");
}

}  // namespace

// An empty rule list gives false, just like a list with nothing but default rules.
bool PXPathController::hasNonDefaultRules() const {
    for (const auto& r : pathRules)
        if (!r.isDefault) return true;
    return false;
}

// Looks at the content filter, then the DNS proxy, then the relay, and passes over a part that is
// set but has no per-app rules. Whether the part is enabled plays no role. The pointer leads into
// this object, so it must not be used after that part is replaced or the configuration is
// destroyed.
const PXPerApp* PXConfiguration::firstPerApp() const {
    if (contentFilter && contentFilter->perApp) return &*contentFilter->perApp;
    if (dnsProxy && dnsProxy->perApp) return &*dnsProxy->perApp;
    if (relay && relay->perApp) return &*relay->perApp;
    return nullptr;
}

// A new field needs a line here, one in initWithCoder and one in operator==; otherwise it is lost
// on saving or ignored when two configurations are compared.
void PXConfiguration::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(identifier), "Identifier");
    coder.encodeObject(FKValue(name), "Name");
    coder.encodeObject(FKValue(application), "Application");
    coder.encodeObject(FKValue(pluginType), "PluginType");
    coder.encodeObject(FKValue(externalIdentifier), "ExternalIdentifier");
    coder.encodeObject(FKValue(applicationName), "ApplicationName");
    coder.encodeInt64(grade, "Grade");
    if (profileSource) coder.encodeObject(FKValue(*profileSource), "ProfileSource");
    auto put = [&](const FKValue& v, const char* key) {
        if (!v.isNone()) coder.encodeObject(v, key);
    };
    put(vpnValue(VPN), "VPN");
    put(vpnValue(appVPN), "AppVPN");
    put(partValue(contentFilter), "ContentFilter");
    put(partValue(dnsProxy), "DNSProxy");
    put(partValue(dnsSettings), "DNSSettings");
    put(relayValue(relay), "Relay");
    put(partValue(alwaysOnVPN), "AlwaysOnVPN");
    put(partValue(appPush), "AppPush");
    put(pathControllerValue(pathController), "PathController");
}

// Gives null unless the whole object can be read. The identifier is the one field that must be
// present; the other objects may be missing and then keep their defaults.
std::shared_ptr<PXConfiguration> PXConfiguration::initWithCoder(FKDecoder& decoder) {
    // The decoder is asked for these plain kinds only, since the parts are archived as
    // dictionaries of simple values and not as classes of their own.
    static const std::vector<std::string> kPlain = {FKDictionaryClassName, FKArrayClassName,
                                                    FKStringClassName,     FKDataClassName,
                                                    FKNumberClassName,     FKUUIDClassName};
    auto c = std::make_shared<PXConfiguration>();
    auto get = [&](const char* key) { return decoder.decodeObjectOfClasses(kPlain, key); };
    auto id = get("Identifier").asUUID();
    if (!id) return nullptr;
    c->identifier = *id;
    c->grade = decoder.decodeInt64ForKey("Grade");
    FKValue source = get("ProfileSource");
    if (!source.isNone()) {
        // An absent source stays unset, which differs from a source of 0; a value that is not a
        // number refuses the archive.
        if (!source.isNumber()) return nullptr;
        c->profileSource = source.integerValue();
    }
    if (!readText(get("Name"), &c->name) || !readText(get("Application"), &c->application) ||
        !readText(get("PluginType"), &c->pluginType) ||
        !readText(get("ExternalIdentifier"), &c->externalIdentifier) ||
        !readText(get("ApplicationName"), &c->applicationName) ||
        !readPart(get("DNSSettings"), &c->dnsSettings) || !readVPN(get("VPN"), &c->VPN) ||
        !readVPN(get("AppVPN"), &c->appVPN) || !readPart(get("ContentFilter"), &c->contentFilter) ||
        !readPart(get("DNSProxy"), &c->dnsProxy) || !readRelay(get("Relay"), &c->relay) ||
        !readPart(get("AlwaysOnVPN"), &c->alwaysOnVPN) || !readPart(get("AppPush"), &c->appPush) ||
        !readPathController(get("PathController"), &c->pathController))
        return nullptr;
    // Checked last so that an error recorded during any of the calls above also discards the
    // object, even if the readers accepted what they were given.
    if (decoder.error()) return nullptr;
    return c;
}

void PXConfiguration::registerSecureCoding() {
    registerCoding();
}

// Registers the class itself, so callers need not have called registerSecureCoding before.
std::optional<FKData> PXConfiguration::archive(FKErrorPtr* error) const {
    registerCoding();
    return FKKeyedArchiver::archivedDataWithRootObject(FKValue(copy()), true, error);
}

// Gives null when the data does not yield a PXConfiguration. The password of a decoded VPN is
// still empty until copyPasswordsFromSystemKeychain is called.
std::shared_ptr<PXConfiguration> PXConfiguration::unarchive(const FKData& data, FKErrorPtr* error) {
    registerCoding();
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClass("PXConfiguration", data, error);
    auto c = v.asObject<PXConfiguration>();
    if (!c) return nullptr;
    return c->copy();
}

// Both VPN parts are looked up with the same identifier and so receive the same stored password.
// If the lookup fails or returns something other than data, the password already in memory stays.
void PXConfiguration::copyPasswordsFromSystemKeychain() {
    for (std::optional<PXVPN>* vpn : {&VPN, &appVPN}) {
        if (!*vpn) continue;
        FKDictionary q = passwordQuery(identifier);
        q[kGvdReturnData] = FKValue(true);
        FKValue data;
        if (GvdItemCopyMatching(q, &data) == errGvdSuccess && data.isData())
            (*vpn)->protocol.password.assign(data.asData()->begin(), data.asData()->end());
    }
}

// The result is dropped, so having no stored item is not an error for the caller.
void PXConfiguration::clearSystemKeychain() const {
    (void)GvdItemDelete(passwordQuery(identifier));
}

// Meant for logs: it names the parts and their state but leaves out server, user name and secrets.
// An enabled VPN of type 1 in a configuration named A with identifier U gives "{name = A,
// identifier = U, VPN(enabled) type 1}".
std::string PXConfiguration::description() const {
    std::string text = "{name = " + name + ", identifier = " + identifier.UUIDString();
    if (!application.empty()) text += ", application = " + application;
    if (!pluginType.empty()) text += ", pluginType = " + pluginType;
    text += ",";
    if (VPN) text += partText("VPN", VPN->enabled) + " type " + std::to_string(VPN->protocol.type);
    if (appVPN) text += partText("AppVPN", appVPN->enabled);
    if (contentFilter) text += partText("ContentFilter", contentFilter->enabled);
    if (dnsProxy) text += partText("DNSProxy", dnsProxy->enabled);
    if (dnsSettings) text += partText("DNSSettings", dnsSettings->enabled);
    if (relay) text += partText("Relay", relay->enabled);
    if (alwaysOnVPN) text += partText("AlwaysOnVPN", alwaysOnVPN->enabled);
    if (appPush) text += partText("AppPush", appPush->enabled);
    if (pathController) text += " PathController";
    return text + "}";
}

bool PXConfiguration::operator==(const PXConfiguration& o) const {
    return identifier == o.identifier && name == o.name && application == o.application &&
           pluginType == o.pluginType && externalIdentifier == o.externalIdentifier &&
           applicationName == o.applicationName && profileSource == o.profileSource &&
           dnsSettings == o.dnsSettings && grade == o.grade && VPN == o.VPN && appVPN == o.appVPN &&
           contentFilter == o.contentFilter && dnsProxy == o.dnsProxy && relay == o.relay &&
           alwaysOnVPN == o.alwaysOnVPN && appPush == o.appPush &&
           pathController == o.pathController;
}

// Removes the identity data and passphrases from both VPN parts and from each relay. The identity
// references and the VPN password stay, as saving still needs the password for the keychain.
void PXConfiguration::clearIdentitySecrets() {
    for (std::optional<PXVPN>* vpn : {&VPN, &appVPN}) {
        if (!*vpn) continue;
        (*vpn)->protocol.identityData.clear();
        (*vpn)->protocol.identityPassphrase.clear();
    }
    if (relay)
        for (PXRelay& r : relay->relays) {
            r.identityData.clear();
            r.identityPassphrase.clear();
        }
}

// An object of another class compares as unequal, because the cast then gives null.
bool PXConfiguration::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const PXConfiguration*>(&other);
    return o && *o == *this;
}

// The keychain half of saving: the store calls it before it archives the configuration.
void PXConfigurationStorePasswords(const PXConfiguration& c) {
    std::string password;
    for (const std::optional<PXVPN>* vpn : {&c.VPN, &c.appVPN})
        if (*vpn && !(*vpn)->protocol.password.empty()) password = (*vpn)->protocol.password;
    FKDictionary q = passwordQuery(c.identifier);
    // An empty password means there is nothing to store, not that the stored item should go;
    // clearSystemKeychain is the way to delete it.
    if (password.empty()) return;
    FKData data(password.begin(), password.end());
    // The value and the accessibility go into a copy, so that q remains a pure search query for
    // the update below.
    FKDictionary add = q;
    add[kGvdValueData] = FKValue(data);
    add[kGvdAttrAccessible] = FKValue(kGvdAttrAccessibleAfterFirstUnlock);
    // Adding fails when the item exists, and then only its value is replaced. The accessibility
    // set when the item was first added is not touched by the update.
    if (GvdItemAdd(add, nullptr) == errGvdDuplicateItem)
        (void)GvdItemUpdate(q, {{kGvdValueData, FKValue(data)}});
}
