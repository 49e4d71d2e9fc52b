// The now-playing information center of this device: the player path whose now-playing
// information this device shows (the same path its remote commands go to).
#pragma once

#include <memory>

#include "vaxtra/VXPlayerPath.h"

class SNNowPlayingInfoCenter {
  public:
    static std::shared_ptr<SNNowPlayingInfoCenter> defaultCenter() {
        static const auto center = std::make_shared<SNNowPlayingInfoCenter>();
        return center;
    }
    VXPlayerPath playerPath() const { return VXPlayerPath::pathForRoute(kVXLocalOrigin); }
};
