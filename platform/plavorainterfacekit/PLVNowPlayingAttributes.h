// The now-playing facts of a media route: which app is playing and whose home account plays it.
//
// Fixture: "/etc/plavora/nowplaying.json" below the device root (at most 64 KiB), one entry per
// route ("" for this device's own route):
//   {"<route>": {"applicationBundleID": "com.tunes.app", "userAccountHomeUserID": "<UUID>"},
//    "<other>": {"error": 4}}
// A route without an entry, or an entry with "error", fails with PLVNowPlayingErrorDomain.
// Facts are delivered on a global queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"

extern const char* const PLVNowPlayingErrorDomain;  // "PLVNowPlayingErrorDomain"

struct PLVNowPlayingInfo {
    std::string applicationBundleID;
    std::optional<std::string> userAccountHomeUserID;
};

class PLVNowPlayingAttributes {
  public:
    // initWithMediaRouteIdentifier:
    explicit PLVNowPlayingAttributes(std::optional<std::string> mediaRouteIdentifier)
        : mediaRouteIdentifier_(std::move(mediaRouteIdentifier)) {}

    // fetchNowPlayingInfo:
    void fetchNowPlayingInfo(
        std::function<void(std::optional<PLVNowPlayingInfo>, FKErrorPtr)> completion) const;

  private:
    std::optional<std::string> mediaRouteIdentifier_;
};
