// The cache manager (class id 1): the cache store
// "/Library/Preferences/com.korvane.plexon.cache.plist" (routes, match domains and domain lists per
// service, redirected addresses per interface, app paths), the application UUID resolver and the
// UUID cache file. One shared instance owns the store and its serial queue "plexaux cache manager",
// the only queue on which the store, the resolver and the UUID cache are touched; other components
// queue their work there.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EncodedMappings.h"
#include "PlexauxDelegate.h"
#include "confora/YCPreferences.h"
#include "corvora/RGApplicationRecord.h"
#include "fundra/FKFileSignature.h"
#include "fundra/FKUUID.h"
#include "relm/relm.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

inline constexpr const char* kCacheCommandKey = "cache-command";
inline constexpr const char* kCacheChangedNotification = "com.korvane.plexon.ondemandcachechanged";
inline constexpr const char* kUUIDCacheNotification = "com.korvane.plexon.uuidcache";
inline constexpr const char* kCacheStorePath =
    "/Library/Preferences/com.korvane.plexon.cache.plist";
inline constexpr const char* kUUIDCachePath =
    "/Library/Preferences/com.korvane.plexon.uuidcache.plist";
inline constexpr const char* kPrivilegedEntitlement = "com.korvane.private.plexaux.privileged";

// The resolver's answer: the UUIDs (or nothing) and whether an entitlement refusal made it empty.
struct PlexauxUUIDAnswer {
    std::optional<std::vector<FKUUID>> uuids;
    bool refused = false;
};

class PlexauxCacheManager : public PlexauxDelegate {
  public:
    // The shared instance (built once, with the resolver's tables); null when the cache store
    // cannot be opened.
    static std::shared_ptr<PlexauxCacheManager> sharedCacheManager();
    // The handler class of slot 1.
    static const PlexauxDelegateClass& delegateClass();

    const dispatch_queue_t& queue() const { return queue_; }

    // ---- on queue() ----
    void handleCacheCommand(const relm_object_t& request);
    void removeServiceEntry(const std::string& serviceIdentifier);
    void dropCacheStore();
    void pruneAppPaths(const relm_object_t& appIDs);
    void postCacheChanged();

    // The resolver and the UUID cache.
    PlexauxUUIDAnswer appUUIDsForIdentifier(const std::string& identifier,
                                            const std::optional<std::string>& executablePath,
                                            bool allowSynthesis, uint32_t uid, bool entitled);
    void storeUUIDMapping(const std::vector<FKUUID>& uuids, const std::string& identifier);
    void clearUUIDCache();
    uint64_t UUIDCacheGeneration() const { return generation_.load(); }

    // Queues clearUUIDCache on queue().
    void scheduleClearUUIDCache();

    void setClientName(const std::string& name);
    std::string clientName() const;

    // PlexauxDelegate: the shared instance is never bound to a connection itself.
    void handleMessage(const relm_object_t& message) override { handleCacheCommand(message); }
    dispatch_queue_t handlerQueue() const override { return queue_; }

    PlexauxCacheManager(dispatch_queue_t queue, YCPreferencesRef prefs, bool diskCacheEnabled);

  private:
    PlexauxUUIDAnswer resolveAppUUIDs(const std::string& identifier,
                                      const std::optional<std::string>& path, bool allowSynthesis,
                                      uint32_t uid, int depth, bool entitled);
    std::optional<std::vector<FKUUID>> uuidsForExecutablePaths(
        const std::vector<std::string>& paths);
    void addImageUUIDsOfBundle(const RGApplicationRecord& bundle,
                               std::optional<std::vector<FKUUID>>& list);

    // Store helpers.
    FKDictionary topLevel(const char* key) const;
    bool storeTopLevel(const char* key, const FKValue& value);
    int64_t setRoutes(const relm_object_t& routes, const std::string& service);
    int64_t setMatchDomains(const relm_object_t& domains, const std::string& service);
    int64_t setDomainInfo(const relm_object_t& info, const std::string& service,
                          const std::string& interface);
    int64_t clearDomainInfo(const std::string& service, const std::string& interface);
    int64_t addRedirectedAddress(const relm_object_t& request, const std::string& interface);
    void removeRedirectedAddresses(const std::string& interface);
    relm_object_t appUUIDReply(const relm_object_t& request);

    dispatch_queue_t queue_;
    YCPreferencesRef prefs_;
    bool diskCacheEnabled_;
    mutable std::mutex clientNameLock_;
    std::string clientName_;
    os_unfair_lock UUIDCacheLock_ = OS_UNFAIR_LOCK_INIT;
    std::atomic<uint64_t> generation_{0};
    int notifyToken_ = -1;

    // The UUID cache as this process last wrote it, kept for the next write so that a write
    // encodes only the mapping that changed: the members other than a dictionary under
    // "uuid-mappings" as values, and the mappings.
    struct UUIDCache {
        bool exists = false;  // the file held a dictionary
        FKDictionary others;
        std::optional<EncodedMappings> mappings;
    };
    // Under UUIDCacheLock_: the cache as the file holds it (read again when another writer
    // replaced it), and its write-out, which posts the next generation.
    UUIDCache& currentUUIDCache();
    void writeUUIDCache();
    UUIDCache uuidCache_;
    // The cache file's signature right after this process wrote it (a missing file's when there
    // is none); while the file still has it, uuidCache_ is what it holds and the file is not read
    // again.
    FKFileSignature uuidCacheStamp_;
    FKData uuidCacheBytes_;  // the last write's bytes, kept for its capacity
};
