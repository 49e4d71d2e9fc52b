// A receiver of the daemon's pushes: the topic it listens on, whether that topic is enabled on
// this device, and what it does with a push on it.
#pragma once

#include <string>

#include "korvanepushservice/KPNConnection.h"

class PVDPushConsumer {
  public:
    virtual ~PVDPushConsumer() = default;
    virtual std::string pushTopic() const = 0;
    virtual bool shouldEnablePushTopic() const = 0;
    virtual void handlePushNotification(const KPNIncomingMessagePtr& message) const = 0;
};
