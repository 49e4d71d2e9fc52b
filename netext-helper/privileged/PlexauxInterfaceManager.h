// The interface manager (class id 5): creates, configures and destroys virtual interfaces for
// privileged framework clients.
#pragma once

#include "PlexauxDelegate.h"

class PlexauxInterfaceManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override { return queue_; }

  private:
    dispatch_queue_t queue_ = dispatch_queue_create(
        "PlexauxInterfaceManager", dispatch_queue_attr_make_with_autorelease_frequency(
                                       nullptr, DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM));
};
