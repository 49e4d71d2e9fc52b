// The home hub's voice-endpoint manager as the home manager uses it: a delegate told when an
// endpoint is added or removed, and the endpoints active now. Without one, the home manager
// follows the voice endpoints that the home framework itself reports active or inactive.
#pragma once

#include <memory>
#include <vector>

#include "fundra/FKUUID.h"

class PLVDomvarhubManagerDelegate {
  public:
    virtual ~PLVDomvarhubManagerDelegate() = default;
    // domvarhubManager:didAddEndpoint:, domvarhubManager:didRemoveEndpoint: (by accessoryId)
    virtual void domvarhubManagerDidAddEndpoint(const FKUUID& accessoryId) = 0;
    virtual void domvarhubManagerDidRemoveEndpoint(const FKUUID& accessoryId) = 0;
};

class PLVDomvarhubManaging {
  public:
    virtual ~PLVDomvarhubManaging() = default;
    virtual void registerForDomvarhubMangerDelegate(
        std::weak_ptr<PLVDomvarhubManagerDelegate> delegate) = 0;
    virtual void unregisterForDomvarhubMangerDelegate() = 0;
    virtual std::vector<FKUUID> activeEndpoints() = 0;
};
