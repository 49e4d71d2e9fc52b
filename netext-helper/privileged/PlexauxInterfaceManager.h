// The interface manager (class id 5): creates, configures and destroys virtual interfaces for
// privileged framework clients.
#pragma once

#include "PlexauxDelegate.h"
#include "PlexauxQueueAttributes.h"

class PlexauxInterfaceManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override { return queue_; }

  private:
    dispatch_queue_t queue_ =
        dispatch_queue_create("PlexauxInterfaceManager", PlexauxPoolPerWorkItem());
};
