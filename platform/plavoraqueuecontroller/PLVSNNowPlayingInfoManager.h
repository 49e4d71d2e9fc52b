// Now-playing information per route (origin): which player path and app are the route's
// now-playing application. Watchers of an origin hear each change (on the changing thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vaxtra/VXPlayerPath.h"

struct PLVNowPlayingEntry {
    VXPlayerPath playerPath;
    std::string bundleID;
};

class PLVSNNowPlayingInfoManager {
  public:
    // The path's app becomes its origin's now-playing application.
    static void setNowPlayingInfo(const VXPlayerPath& path, const std::string& bundleID);
    // invalidateNowPlayingInfo: the origin has no now-playing application if the path was it.
    static void invalidateNowPlayingInfo(const VXPlayerPath& path);
    static std::optional<PLVNowPlayingEntry> nowPlayingInfo(const std::string& origin);

    // The watcher gets the origin's entry after each change; the token removes it.
    static uint64_t addWatcher(
        const std::string& origin,
        std::function<void(const std::optional<PLVNowPlayingEntry>&)> watcher);
    static void removeWatcher(uint64_t token);
    // Forgets every entry (watchers stay).
    static void reset();
};
