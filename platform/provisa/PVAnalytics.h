// Analytics events of the set-up framework.
#pragma once

#include <memory>
#include <string>

#include "domvar/DVAccessory.h"
#include "fundra/FKValue.h"

// The primary (preferred media) user of an accessory changed.
class PVPrimaryUserChangedEvent {
  public:
    static std::shared_ptr<PVPrimaryUserChangedEvent> initWithAccessory(
        const std::shared_ptr<DVAccessory>& accessory);
    // "com.korvane.provisa.primaryUserChanged"
    static const char* eventName();
    // Accessory kind and selection type; no identifiers.
    const FKDictionary& payload() const { return payload_; }

  private:
    FKDictionary payload_;
};

class PVDefaultServiceChangedEvent;

class PVAnalytics {
  public:
    // sendDefaultServiceChangedEvent: through AnalyticsSendEvent
    // (PVDefaultServiceChangedEvent.cpp).
    static void sendDefaultServiceChangedEvent(
        const std::shared_ptr<PVDefaultServiceChangedEvent>& event);
    // sendPrimaryUserUpdatedOn: through AnalyticsSendEvent.
    static void sendPrimaryUserUpdatedOn(const std::shared_ptr<PVPrimaryUserChangedEvent>& event);
};
