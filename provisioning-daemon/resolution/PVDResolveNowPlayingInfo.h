// Resolves a request for the cloud-media app from the now-playing facts of its media route: the
// app that is playing and the home user whose account plays it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "provisa/PVServiceResolutionInfo.h"

using PVDResolutionInfoCompletion =
    std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>;

class PVDResolveNowPlayingInfo : public std::enable_shared_from_this<PVDResolveNowPlayingInfo> {
  public:
    // initWithMediaRouteID:
    explicit PVDResolveNowPlayingInfo(std::optional<std::string> mediaRouteID)
        : mediaRouteID_(std::move(mediaRouteID)) {}

    const std::optional<std::string>& mediaRouteID() const { return mediaRouteID_; }
    std::string description() const;

    // Answers later, from a global queue; the object stays alive until then.
    void performNowPlayingInfoResolution(PVDResolutionInfoCompletion completion);

  private:
    std::optional<std::string> mediaRouteID_;
};
