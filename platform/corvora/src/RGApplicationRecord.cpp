/*
 * Turns the registry property list into record objects. Both lookups read the file anew on each
 * call, so two calls can see different contents, while a record keeps the facts it was built with.
 * The constructor brings those facts into dictionary form, and the accessors then pick single keys
 * from them, answering a missing or mistyped value with a default, an empty result or nothing.
 * Plugins become records of the same class, and the proxy is a filtered lookup on top.
 */
#include "corvora/RGApplicationRecord.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {
constexpr const char* kRegistryPath = "/var/db/corvora/applications.plist";
constexpr const char* kRegistryErrorDomain = "RGApplicationRegistryErrorDomain";
constexpr int64_t kApplicationNotFound = -10814;
constexpr size_t kMaxPlugins = 256;

FKValue registry() {
    return FKPropertyListReadFile(FKDevicePath(kRegistryPath));
}

// A value of another kind becomes an empty dictionary, so later key lookups need no check of the
// kind.
FKValue dictionaryOrEmpty(const FKValue& v) {
    return v.isDictionary() ? v : FKValue(FKDictionary{});
}
}  // namespace

// Members are initialized in the order they are declared, so facts_ is ready when the two lookups
// below use it. Declaring it after them would make them read an unconstructed value.
RGApplicationRecord::RGApplicationRecord(std::string bundleIdentifier, FKValue facts)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      facts_(dictionaryOrEmpty(facts)),
      entitlements_(dictionaryOrEmpty(facts_.objectForKey("entitlements"))),
      infoDictionary_(dictionaryOrEmpty(facts_.objectForKey("infoDictionary"))) {}

std::shared_ptr<RGApplicationRecord> RGApplicationRecord::initWithBundleIdentifier(
    const std::string& bundleIdentifier, bool allowPlaceholder, FKErrorPtr* error) {
    FKValue facts = registry().objectForKey(bundleIdentifier);
    // An unknown identifier and an entry that isn't a dictionary fail alike. A refused placeholder
    // gets the same code, -10814, so only the message text tells the cases apart.
    if (!facts.isDictionary()) {
        FKSetError(error, FKError::make(kRegistryErrorDomain, kApplicationNotFound,
                                        "No application is registered for " + bundleIdentifier));
        return nullptr;
    }
    auto record = std::make_shared<RGApplicationRecord>(bundleIdentifier, facts);
    if (record->isPlaceholder() && !allowPlaceholder) {
        FKSetError(error,
                   FKError::make(kRegistryErrorDomain, kApplicationNotFound,
                                 "Only a placeholder is registered for " + bundleIdentifier));
        return nullptr;
    }
    return record;
}

std::vector<std::shared_ptr<RGApplicationRecord>> RGApplicationRecord::allApplications() {
    std::vector<std::shared_ptr<RGApplicationRecord>> out;
    FKValue all = registry();
    if (const FKDictionary* d = all.asDictionary())
        for (const auto& [identifier, facts] : *d)
            if (facts.isDictionary())
                out.push_back(std::make_shared<RGApplicationRecord>(identifier, facts));
    return out;
}

std::string RGApplicationRecord::stringFact(const char* key) const {
    // The pointer needs no null check because the constructor guarantees a dictionary. A missing
    // key and a value of another kind both give "", the same as a stored empty string.
    const FKDictionary* d = facts_.asDictionary();
    auto it = d->find(key);
    return it != d->end() && it->second.isString() ? *it->second.asString() : std::string();
}

bool RGApplicationRecord::isPlaceholder() const {
    return facts_.objectForKey("isPlaceholder").asBool().value_or(false);
}

bool RGApplicationRecord::isInstalled() const {
    // Defaults to true, unlike isPlaceholder, so an entry with neither key counts as a real,
    // installed application.
    return facts_.objectForKey("isInstalled").asBool().value_or(true);
}

FKValue RGApplicationRecord::entitlementValueForKey(const std::string& key) const {
    return entitlements_.objectForKey(key);
}

std::string RGApplicationRecord::teamIdentifier() const {
    return stringFact("teamIdentifier");
}
std::string RGApplicationRecord::shortVersionString() const {
    return stringFact("shortVersionString");
}
std::string RGApplicationRecord::localizedName() const {
    return stringFact("displayName");
}
std::string RGApplicationRecord::type() const {
    return stringFact("type");
}
std::string RGApplicationRecord::bundlePath() const {
    return stringFact("bundlePath");
}
std::string RGApplicationRecord::executablePath() const {
    return stringFact("executablePath");
}

std::vector<FKUUID> RGApplicationRecord::imageUUIDs() const {
    std::vector<FKUUID> out;
    if (const FKArray* a = facts_.objectForKey("imageUUIDs").asArray()) {
        for (const FKValue& v : *a) {
            // Text that doesn't parse and elements of other kinds are skipped, so the result can
            // be shorter than the stored array.
            if (auto u = v.asUUID())
                out.push_back(*u);
            else if (const std::string* s = v.asString())
                if (auto parsed = FKUUID::initWithUUIDString(*s)) out.push_back(*parsed);
        }
    }
    return out;
}

bool RGApplicationRecord::isWatchApp() const {
    return facts_.objectForKey("isWatchApp").asBool().value_or(false);
}

std::vector<std::string> RGApplicationRecord::appGroups() const {
    std::vector<std::string> out;
    if (const FKArray* a = facts_.objectForKey("appGroups").asArray())
        for (const FKValue& v : *a)
            if (const std::string* s = v.asString()) out.push_back(*s);
    return out;
}

std::optional<std::string> RGApplicationRecord::sdkVersion() const {
    FKValue v = facts_.objectForKey("SDKVersion");
    // Unlike stringFact, this keeps a missing version apart from a stored empty one.
    if (v.isString()) return *v.asString();
    return std::nullopt;
}

std::optional<std::vector<std::string>> RGApplicationRecord::privacyTrackingDomains() const {
    FKValue list = facts_.objectForKey("privacyTrackingDomains");
    const FKArray* a = list.asArray();
    // An absent list gives nothing, but a list without strings gives an empty vector.
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const FKValue& v : *a)
        if (const std::string* s = v.asString()) out.push_back(*s);
    return out;
}

std::vector<std::shared_ptr<RGApplicationRecord>> RGApplicationRecord::plugins() const {
    std::vector<std::shared_ptr<RGApplicationRecord>> out;
    if (const FKArray* a = facts_.objectForKey("plugins").asArray()) {
        for (const FKValue& v : *a) {
            // The limit counts records made, not elements seen: 3 non-dictionaries followed by 300
            // dictionaries give 256 records.
            if (out.size() >= kMaxPlugins) break;
            if (!v.isDictionary()) continue;
            FKValue identifier = v.objectForKey("bundleIdentifier");
            out.push_back(std::make_shared<RGApplicationRecord>(
                identifier.isString() ? *identifier.asString() : std::string(), v));
        }
    }
    return out;
}

std::shared_ptr<RGApplicationProxy> RGApplicationProxy::applicationProxyForIdentifier(
    const std::string& bundleIdentifier) {
    auto record = RGApplicationRecord::initWithBundleIdentifier(bundleIdentifier, true, nullptr);
    // Placeholders pass the lookup above, so the installed flag alone decides here; a placeholder
    // without that key passes too.
    if (!record || !record->isInstalled()) return nullptr;
    return std::make_shared<RGApplicationProxy>(std::move(record));
}
