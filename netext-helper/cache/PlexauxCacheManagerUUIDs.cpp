// The application UUID resolver and the UUID cache file of the cache manager.
#include <unistd.h>

#include <algorithm>

#include "PlexauxCacheManager.h"
#include "ResolverTables.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKBinaryPropertyListPieces.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "plexon/PXEnlistra.h"
#include "plexon/PXLog.h"
#include "plexon/PXProcessInfo.h"
#include "plexon/PXSession.h"
#include "system/Notify.h"

namespace {

// Turns an application identifier into the UUIDs of its executables and records the answers in a
// property list on disk. appUUIDsForIdentifier runs the resolver, which tries paths, the app
// registry, program directories and fixed tables, then calls itself with rewritten identifiers
// while nothing is found. Answers that were not refused go to storeUUIDMapping when the disk cache
// is on. Each change to the cache follows one sequence under UUIDCacheLock_: currentUUIDCache
// reuses or reloads the copy in memory, the caller edits it, and writeUUIDCache replaces the file
// and posts a new generation.
constexpr int kMaxDepth = 10;
constexpr const char* kUUIDMappingsKey = "uuid-mappings";
constexpr const char* kSynthesizedKey = "synthesized-uuid-mappings";
constexpr const char* kOSVersionKey = "os-version";
constexpr std::string_view kSystemPrefix = "com.korvane.";
constexpr std::string_view kSkelraPrefix = "skelra.";

// substr clamps the length, so an s shorter than prefix compares unequal instead of reading past
// its end.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// No list and a list without elements both count as nothing found, so the resolver goes on to its
// next step for either.
bool empty(const std::optional<std::vector<FKUUID>>& list) {
    return !list || list->empty();
}

FKValue uuidData(const FKUUID& u) {
    return FKValue(FKData(u.bytes().begin(), u.bytes().end()));
}

FKDictionary dictionaryOf(const FKValue& v) {
    return v.isDictionary() ? *v.asDictionary() : FKDictionary{};
}

}  // namespace

// Starts the resolver at depth 0, the only depth at which synthesis and some of the prefix
// rewrites run. An answer without UUIDs is stored too, as an empty array that replaces the
// identifier's earlier mapping.
PlexauxUUIDAnswer PlexauxCacheManager::appUUIDsForIdentifier(
    const std::string& identifier, const std::optional<std::string>& executablePath,
    bool allowSynthesis, uint32_t uid, bool entitled) {
    dispatch_assert_queue(queue_);
    PlexauxUUIDAnswer answer =
        resolveAppUUIDs(identifier, executablePath, allowSynthesis, uid, 0, entitled);
    // A refused answer says nothing about the app, so it does not replace what is stored.
    if (diskCacheEnabled_ && !answer.refused)
        storeUUIDMapping(answer.uuids.value_or(std::vector<FKUUID>{}), identifier);
    return answer;
}

PlexauxUUIDAnswer PlexauxCacheManager::resolveAppUUIDs(const std::string& identifier,
                                                       const std::optional<std::string>& path,
                                                       bool allowSynthesis, uint32_t uid, int depth,
                                                       bool entitled) {
    // Depths 0 to 10 run and depth 11 returns an empty answer. The alias lookup is open at every
    // depth, so this limit is what ends a chain of aliases that leads back to itself.
    if (depth > kMaxDepth) {
        os_log_error(px_log_obj(), "we are out of our depths!");
        return {};
    }
    PlexauxUUIDAnswer answer;
    std::optional<std::vector<FKUUID>>& list = answer.uuids;
    // Passes the path, uid and entitlement on but turns synthesis off, so a made-up UUID goes only
    // to the identifier first asked for. The result replaces list, which is empty at each call. A
    // refusal stays set even if a later rewrite finds UUIDs, which keeps that answer out of the
    // stored mappings.
    auto nested = [&](const std::string& other) {
        PlexauxUUIDAnswer inner = resolveAppUUIDs(other, path, false, uid, depth + 1, entitled);
        list = std::move(inner.uuids);
        answer.refused = answer.refused || inner.refused;
    };
    auto append = [&](const std::optional<std::vector<FKUUID>>& more) {
        if (!more) return;
        if (!list) list.emplace();
        list->insert(list->end(), more->begin(), more->end());
    };

    // 2. Given path, or the stored app paths.
    if (path) {
        list = uuidsForExecutablePaths({*path});
    } else {
        FKValue paths = YCPreferencesGetValue(prefs_, "app-paths");
        if (const FKArray* candidates = paths.objectForKey(identifier).asArray();
            paths.isDictionary() && candidates) {
            std::vector<std::string> mapped;
            for (const FKValue& p : *candidates)
                if (const std::string* s = p.asString()) mapped.push_back(FKDevicePath(*s));
            list = uuidsForExecutablePaths(mapped);
        }
    }

    // 3. The registry.
    bool found = false;
    if (!path && empty(list)) {
        std::vector<std::shared_ptr<RGApplicationRecord>> plugins;
        std::shared_ptr<RGApplicationRecord> app =
            PXEnlistra::bundleProxyForIdentifier(identifier, uid, &plugins);
        // A watch app is dropped when plug-ins came with it, so only the plug-ins' UUIDs are
        // added; without plug-ins it is kept.
        if (!plugins.empty() && app && app->isWatchApp()) app.reset();
        // True even if the registry entry yields no UUIDs. It stops the program-name guess in step
        // 4 and makes step 15 demand the entitlement.
        found = app || !plugins.empty();
        if (found && entitled) {
            if (app) addImageUUIDsOfBundle(*app, list);
            for (const auto& plugin : plugins) addImageUUIDsOfBundle(*plugin, list);
        }
    }

    // 4. Program executables.
    std::vector<std::string> candidates;
    if (const std::string_view* known = ExecutablePathTableLookup(identifier)) {
        candidates.push_back(FKDevicePath(*known));
    } else if (!found) {
        std::string_view name = identifier;
        // For com.korvane.skelra.exampled both prefixes go and exampled is tried in the four
        // directories. The second prefix is removed only after the first, so skelra.exampled alone
        // stays whole.
        if (startsWith(name, kSystemPrefix)) {
            name.remove_prefix(kSystemPrefix.size());
            if (startsWith(name, kSkelraPrefix)) name.remove_prefix(kSkelraPrefix.size());
        }
        if (IsProgramName(name))
            for (const char* dir : {"/usr/libexec/", "/usr/sbin/", "/usr/local/bin/", "/usr/bin/"})
                candidates.push_back(FKDevicePath(std::string(dir) + std::string(name)));
    }
    if (!candidates.empty()) append(uuidsForExecutablePaths(candidates));

    // 5. Data-usage services.
    if (auto fixed = DataUsageUUIDTableLookup(identifier)) append(std::vector<FKUUID>{*fixed});

    // 6-13. Rewrites.
    if (empty(list) && startsWith(identifier, "com.korvane.webapp-")) nested("com.korvane.webapp");
    if (empty(list))
        if (const std::string_view* alias = IdentifierAliasTableLookup(identifier))
            nested(std::string(*alias));
    for (std::string_view prefix :
         {std::string_view("Skelra."), std::string_view("com.korvane.docvault.")}) {
        // com.korvane.docvault.notes is resolved as notes and, failing that, as
        // com.korvane.plumra. The depth test keeps the remainder from being stripped a second
        // time.
        if (empty(list) && depth == 0 && startsWith(identifier, prefix)) {
            nested(identifier.substr(prefix.size()));
            if (empty(list)) nested("com.korvane.plumra");
        }
    }
    if (empty(list) && startsWith(identifier, "com.korvane.Docvault")) nested("com.korvane.plumra");
    if (empty(list) && depth == 0 && startsWith(identifier, "com.korvane.cirrak."))
        nested("com.korvane.cirrakd");
    if (empty(list) && depth == 0 &&
        (startsWith(identifier, "com.automation.") ||
         std::any_of(kQualityAssurancePrefixes.begin(), kQualityAssurancePrefixes.end(),
                     [&](std::string_view p) { return startsWith(identifier, p); })))
        nested("com.korvane.tesselumd");
    // Eleven characters are dropped, so ABCDE12345.org.sample is resolved as org.sample.
    if (empty(list) && depth == 0 && HasTeamPrefix(identifier)) nested(identifier.substr(11));

    // 14. Synthesis.
    if (empty(list) && depth == 0 && allowSynthesis) {
        FKUUID made = FKUUID::UUID();
        list = std::vector<FKUUID>{made};
        os_log(px_log_obj(), "Synthesized UUID %@ for bundle ID %s", made, identifier.c_str());
        if (diskCacheEnabled_) {
            // The guard must end with this block: appUUIDsForIdentifier calls storeUUIDMapping
            // next, which takes the same lock, and an os_unfair_lock cannot be taken twice by one
            // thread.
            std::lock_guard<os_unfair_lock> guard(UUIDCacheLock_);
            UUIDCache& cache = currentUUIDCache();
            // Works on a copy of the synthesized entries, empty if there were none, and puts it
            // back whole. A later synthesis for the same identifier replaces its entry.
            FKDictionary synthesized = dictionaryOf(cache.others[kSynthesizedKey]);
            synthesized[identifier] = uuidData(made);
            cache.others[kSynthesizedKey] = FKValue(std::move(synthesized));
            writeUUIDCache();
        }
    }

    // 15. Answers about installed apps go to entitled callers only.
    if (found && !entitled) {
        os_log_fault(px_log_obj(),
                     "%@ is trying to access information for %@ but is not entitled to do so. "
                     "Please add the com.korvane.private.network.socket-delegate or the "
                     "com.korvane.private.pxcp.policies entitlement",
                     clientName(), identifier);
        return PlexauxUUIDAnswer{std::nullopt, true};
    }
    return answer;
}

// Joins the UUIDs of all readable paths in the order given. The result is nullopt when no path is
// readable, and an empty list when one is but yields no UUIDs.
std::optional<std::vector<FKUUID>> PlexauxCacheManager::uuidsForExecutablePaths(
    const std::vector<std::string>& paths) {
    std::optional<std::vector<FKUUID>> out;
    for (const std::string& path : paths) {
        if (::access(path.c_str(), R_OK) != 0) continue;
        if (!out) out.emplace();
        for (const FKUUID& u : PXProcessInfo::copyUUIDsForExecutable(path)) out->push_back(u);
    }
    return out;
}

void PlexauxCacheManager::addImageUUIDsOfBundle(const RGApplicationRecord& bundle,
                                                std::optional<std::vector<FKUUID>>& list) {
    std::vector<FKUUID> uuids = bundle.imageUUIDs();
    if (uuids.empty()) return;
    // Puts the last UUID first on 64-bit capable systems: {A, B, C} becomes {C, B, A}, with the
    // middle left in place.
    if (uuids.size() >= 2 && PXProcessInfo::is64bitCapable())
        std::swap(uuids.front(), uuids.back());
    if (!list) list.emplace();
    list->insert(list->end(), uuids.begin(), uuids.end());
}

void PlexauxCacheManager::storeUUIDMapping(const std::vector<FKUUID>& uuids,
                                           const std::string& identifier) {
    FKArray bytes;
    for (const FKUUID& u : uuids) bytes.push_back(uuidData(u));
    FKData entry;
    FKErrorPtr error;
    // Key and value are encoded into one buffer because writeUUIDCache copies the mappings as raw
    // bytes. Doing it before the lock and before any edit means a failure leaves the cache as it
    // was.
    if (!FKBinaryPropertyListAppendKey(identifier, entry, &error) ||
        !FKBinaryPropertyListAppendValue(FKValue(std::move(bytes)), entry, &error)) {
        os_log_error(px_log_obj(), "Failed to serialize the cache plist: %@", error);
        return;
    }
    std::lock_guard<os_unfair_lock> guard(UUIDCacheLock_);
    UUIDCache& cache = currentUUIDCache();
    if (!cache.exists) {
        if (auto version = px_session_copy_os_version_string())
            cache.others[kOSVersionKey] = FKValue(*version);
        else
            os_log_error(px_log_obj(), "Failed to get the current OS version");
        cache.exists = true;
    }
    // A value under this key that is not a dictionary sits in others. It has to go before mappings
    // exists, or the file would carry the key twice.
    if (!cache.mappings) {
        cache.others.erase(kUUIDMappingsKey);
        cache.mappings.emplace();
    }
    cache.mappings->set(identifier, entry);
    writeUUIDCache();
}

// Removes only the mappings, in either form they can be held; the OS version and synthesized
// entries stay in the file. The write also happens when there was nothing to remove, so observers
// still get a new generation.
void PlexauxCacheManager::clearUUIDCache() {
    os_log(px_log_obj(), "Clearing the UUID cache");
    PXProcessInfo::clearUUIDCache();
    std::lock_guard<os_unfair_lock> guard(UUIDCacheLock_);
    UUIDCache& cache = currentUUIDCache();
    cache.others.erase(kUUIDMappingsKey);
    cache.mappings.reset();
    writeUUIDCache();
}

// Reuses uuidCache_ only while the file's signature equals the one taken after the last successful
// write. A reload leaves the stamp empty, so the next call reads the file again unless a write
// succeeds in between. The caller must hold UUIDCacheLock_ while it uses the returned reference.
PlexauxCacheManager::UUIDCache& PlexauxCacheManager::currentUUIDCache() {
    if (uuidCacheStamp_.exists &&
        FKFileSignature::ofPath(FKDevicePath(kUUIDCachePath)) == uuidCacheStamp_)
        return uuidCache_;
    // Another writer replaced the file, or this process has not written it yet: take it as it
    // is now, the mappings encoded once.
    uuidCacheStamp_ = {};
    uuidCache_ = UUIDCache{};
    FKValue file = px_copy_uuid_cache();
    const FKDictionary* top = file.asDictionary();
    // A missing file or one without a dictionary gives an empty cache with exists false, which
    // makes storeUUIDMapping add the OS version.
    if (!top) return uuidCache_;
    uuidCache_.exists = true;
    for (const auto& [key, value] : *top) {
        const FKDictionary* mappings = value.asDictionary();
        if (key != kUUIDMappingsKey || !mappings) {
            uuidCache_.others.emplace_hint(uuidCache_.others.end(), key, value);
            continue;
        }
        auto& encoded = uuidCache_.mappings.emplace();
        for (const auto& [identifier, uuids] : *mappings) {
            // What the reader accepted always encodes again.
            FKData entry;
            if (FKBinaryPropertyListAppendKey(identifier, entry) &&
                FKBinaryPropertyListAppendValue(uuids, entry))
                encoded.set(identifier, entry);
        }
    }
    return uuidCache_;
}

// Needs UUIDCacheLock_ held and uuidCache_ fresh from currentUUIDCache, since it overwrites the
// whole file with that copy.
void PlexauxCacheManager::writeUUIDCache() {
    // The file's bytes: the dictionary's members in key order, the mappings as encoded.
    uuidCache_.exists = true;
    const UUIDCache& cache = uuidCache_;
    FKData& data = uuidCacheBytes_;
    data.clear();
    FKBinaryPropertyListAppendHeader(data);
    // The count precedes the members, so it must match what follows: two others plus the mappings
    // give 3.
    FKBinaryPropertyListAppendDictionaryStart(cache.others.size() + (cache.mappings ? 1 : 0), data);
    auto appendMappings = [&] {
        FKBinaryPropertyListAppendKey(kUUIDMappingsKey, data);
        FKBinaryPropertyListAppendDictionaryStart(cache.mappings->size(), data);
        const FKData& entries = cache.mappings->bytes();
        data.insert(data.end(), entries.begin(), entries.end());
    };
    // Starts true when there are no mappings, so neither place below dereferences the empty
    // optional.
    bool mappingsWritten = !cache.mappings;
    FKErrorPtr error;
    for (const auto& [key, value] : cache.others) {
        // Merges the mappings in at their sorted place: os-version goes before them, a key such as
        // version after. If no key sorts later, they are written after the loop.
        if (!mappingsWritten && std::string_view(kUUIDMappingsKey) < key) {
            appendMappings();
            mappingsWritten = true;
        }
        if (!FKBinaryPropertyListAppendKey(key, data, &error) ||
            !FKBinaryPropertyListAppendValue(value, data, &error)) {
            os_log_error(px_log_obj(), "Failed to serialize the cache plist: %@", error);
            // The edit is now in memory but not on disk. Clearing the stamp makes the next
            // currentUUIDCache drop it and read the file again; the same holds for a failed write
            // below.
            uuidCacheStamp_ = {};
            return;
        }
    }
    if (!mappingsWritten) appendMappings();
    if (!FKWriteFileAtomically(FKDevicePath(kUUIDCachePath), data, 0644)) {
        os_log_error(px_log_obj(), "Failed to write the serialized cache to disk");
        uuidCacheStamp_ = {};
        return;
    }
    uuidCacheStamp_ = FKFileSignature::ofPath(FKDevicePath(kUUIDCachePath));
    px_force_reset_uuid_cache();
    // Registers once, at the first successful write. If that fails the token goes back to -1 and
    // the next write retries; the file is already in place, but no generation is counted or
    // posted.
    if (notifyToken_ == -1) {
        uint32_t status = notify_register_check(kUUIDCacheNotification, &notifyToken_);
        if (status != NOTIFY_STATUS_OK) {
            os_log_error(px_log_obj(), "Failed to register for %s notifications: %u",
                         kUUIDCacheNotification, status);
            notifyToken_ = -1;
            return;
        }
    }
    uint64_t generation = generation_.fetch_add(1) + 1;
    os_log(px_log_obj(), "Setting UUID cache generation to %llu", (unsigned long long)generation);
    // The state is set before the post so that a process woken by the notification reads the new
    // generation, 1 for the first.
    if (notify_set_state(notifyToken_, generation) == NOTIFY_STATUS_OK)
        notify_post(kUUIDCacheNotification);
}
