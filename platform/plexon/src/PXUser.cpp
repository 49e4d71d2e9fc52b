/*
 * Holds the process-wide list of preferred languages, derives a repeatable UUID for a user id, and
 * interprets entitlement values, which arrive as a boolean or as an array of strings.
 * PXGetEntitlementFlags lets PXGetEntitlement vet the value's shape first and only then turns it
 * into a bit mask. The legacy plug-in check walks the application records instead. The language
 * list is the one piece of mutable shared state, and its setter and getter take the same mutex.
 */
#include "plexon/PXUser.h"

#include <openssl/sha.h>

#include <algorithm>
#include <mutex>

#include "corvora/RGApplicationRecord.h"
#include "plexon/PXResources.h"

namespace {
std::mutex gLanguagesMutex;
std::vector<std::string> gLanguages;
}  // namespace

void PXResourcesSetPreferredLanguages(const std::vector<std::string>& languages) {
    std::lock_guard<std::mutex> guard(gLanguagesMutex);
    gLanguages = languages;
}

// Returns a copy made under the lock, so a caller can go on iterating while another thread
// replaces the list.
std::vector<std::string> PXResourcesCopyPreferredLanguages() {
    std::lock_guard<std::mutex> guard(gLanguagesMutex);
    return gLanguages;
}

std::string PXResourcesCopyLocalizedNSString(const std::string& key, const std::string& value) {
    return value.empty() ? key : value;
}

// Hashes a fixed prefix plus the decimal id, so euid 501 hashes "com.korvane.plexon.user.501" and
// gives the same UUID each time. The first 16 of the 20 digest bytes are kept; altering the prefix
// would change every user's UUID.
FKUUID PXCopyUserUUIDFromRelmEUID(uid_t euid) {
    std::string name = "com.korvane.plexon.user." + std::to_string(euid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    FKUUID::Bytes bytes{};
    std::copy(digest, digest + bytes.size(), bytes.begin());
    // Stamps version 5 and the standard variant over the hash bits: 0xab in byte 6 becomes 0x5b,
    // and 0xff in byte 8 becomes 0xbf.
    bytes[6] = uint8_t((bytes[6] & 0x0f) | 0x50);
    bytes[8] = uint8_t((bytes[8] & 0x3f) | 0x80);
    return FKUUID(bytes);
}

bool PXGetEntitlement(const FKValue& value) {
    if (auto b = value.asBool()) return *b;
    const FKArray* a = value.asArray();
    // std::all_of is true for an empty range, so an empty array has to be refused here.
    if (!a || a->empty()) return false;
    return std::all_of(a->begin(), a->end(), [](const FKValue& v) { return v.isString(); });
}

// Bit i stands for kKinds[i], so reordering the table changes the meaning of the result. An array
// of "dns-proxy-systemextension" and "relay" gives 8 | 32 = 40; unknown names add nothing.
uint64_t PXGetEntitlementFlags(const FKValue& value) {
    static const char* const kKinds[] = {"packet-tunnel-provider",
                                         "app-proxy-provider",
                                         "content-filter-provider",
                                         "dns-proxy",
                                         "dns-settings",
                                         "relay"};
    constexpr uint64_t kAll = (1u << std::size(kKinds)) - 1;
    if (!PXGetEntitlement(value)) return 0;
    // A boolean that gets this far is true, since false has already returned 0; it grants all six
    // kinds, 63.
    if (value.asBool()) return kAll;
    uint64_t flags = 0;
    for (const FKValue& v : *value.asArray()) {
        std::string name = *v.asString();
        const std::string suffix = "-systemextension";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
        for (size_t i = 0; i < std::size(kKinds); ++i)
            if (name == kKinds[i]) flags |= uint64_t(1) << i;
    }
    return flags;
}

// One application that lists the type in its entitlement and has no plug-in with a
// "PlexonProviderProtocol" entry is enough for true. An application that does have such a plug-in
// is passed over and the search goes on.
bool PXTunnelProviderProtocol::isLegacyPluginType(const std::string& pluginType) {
    for (const auto& app : RGApplicationRecord::allApplications()) {
        FKValue typesValue =
            app->entitlementValueForKey("com.korvane.networking.vpn.configuration");
        const FKArray* types = typesValue.asArray();
        if (!types || std::find(types->begin(), types->end(), FKValue(pluginType)) == types->end())
            continue;
        bool hasProvider = false;
        for (const auto& plugin : app->plugins())
            if (!plugin->infoDictionary().objectForKey("PlexonProviderProtocol").isNone())
                hasProvider = true;
        if (!hasProvider) return true;
    }
    return false;
}
