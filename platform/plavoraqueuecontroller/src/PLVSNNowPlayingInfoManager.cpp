/*
 * Holds one shared table of now-playing entries, one per origin, and the watchers to be told of
 * changes. Setting or invalidating alters the table under the registry lock, releases it and then
 * notifies, which locks again to gather the blocks and runs them unlocked.
 */
#include "plavoraqueuecontroller/PLVSNNowPlayingInfoManager.h"

#include <map>
#include <mutex>
#include <vector>

#include "fundra/FKProcessShared.h"

namespace {

struct Watcher {
    std::string origin;
    std::function<void(const std::optional<PLVNowPlayingEntry>&)> block;
};

struct Registry {
    std::mutex mu;
    std::map<std::string, PLVNowPlayingEntry> entries;
    std::map<uint64_t, Watcher> watchers;
    // Starts at 1, so 0 never names a watcher and removing 0 has no effect.
    uint64_t next = 1;
};

Registry& registry() {
    static FKNoDestroy<Registry> r;  // lives past static destruction
    return r.get();
}

// Tells the origin's watchers, outside the registry lock.
void notify(const std::string& origin) {
    Registry& r = registry();
    std::vector<std::function<void(const std::optional<PLVNowPlayingEntry>&)>> blocks;
    std::optional<PLVNowPlayingEntry> entry;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        for (const auto& [token, w] : r.watchers)
            if (w.origin == origin) blocks.push_back(w.block);
        auto it = r.entries.find(origin);
        if (it != r.entries.end()) entry = it->second;
    }
    // Running unlocked lets a watcher call back into this class. A block copied above may still
    // run after its removal, and with two quick changes both rounds may carry the later entry.
    for (const auto& b : blocks) b(entry);
}

}  // namespace

void PLVSNNowPlayingInfoManager::setNowPlayingInfo(const VXPlayerPath& path,
                                                   const std::string& bundleID) {
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        // Replaces whichever player held the origin before; setting the same entry again still
        // notifies.
        registry().entries[path.origin()] = PLVNowPlayingEntry{path, bundleID};
    }
    notify(path.origin());
}

void PLVSNNowPlayingInfoManager::invalidateNowPlayingInfo(const VXPlayerPath& path) {
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        auto it = registry().entries.find(path.origin());
        // A player that has already been replaced cannot clear its successor's entry, and the
        // watchers are not told.
        if (it == registry().entries.end() || it->second.playerPath != path) return;
        registry().entries.erase(it);
    }
    notify(path.origin());
}

std::optional<PLVNowPlayingEntry> PLVSNNowPlayingInfoManager::nowPlayingInfo(
    const std::string& origin) {
    std::lock_guard<std::mutex> lock(registry().mu);
    auto it = registry().entries.find(origin);
    if (it == registry().entries.end()) return std::nullopt;
    return it->second;
}

uint64_t PLVSNNowPlayingInfoManager::addWatcher(
    const std::string& origin,
    std::function<void(const std::optional<PLVNowPlayingEntry>&)> watcher) {
    std::lock_guard<std::mutex> lock(registry().mu);
    uint64_t token = registry().next++;
    registry().watchers.emplace(token, Watcher{origin, std::move(watcher)});
    return token;
}

void PLVSNNowPlayingInfoManager::removeWatcher(uint64_t token) {
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().watchers.erase(token);
}

void PLVSNNowPlayingInfoManager::reset() {
    std::lock_guard<std::mutex> lock(registry().mu);
    // Does not notify, so watchers hear nothing until the next change to their origin.
    registry().entries.clear();
}
