// The remote-command center of this device: the player path that this device's own route's
// remote commands are addressed to.
#pragma once

#include <memory>

#include "vaxtra/VXPlayerPath.h"

class SNRemoteCommandCenter {
  public:
    static std::shared_ptr<SNRemoteCommandCenter> sharedCommandCenter() {
        static const auto center = std::make_shared<SNRemoteCommandCenter>();
        return center;
    }
    VXPlayerPath playerPath() const { return VXPlayerPath::pathForRoute(kVXLocalOrigin); }
};
