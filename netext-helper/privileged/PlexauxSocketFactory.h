// The socket factory (class id 4): key-management, IKE, kernel control and policy-session
// sockets made for framework clients that may not make them, handed back as descriptors.
#pragma once

#include "PlexauxDelegate.h"
#include "PlexauxQueueAttributes.h"

class PlexauxSocketFactory : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    explicit PlexauxSocketFactory(bool privileged) : privileged_(privileged) {}
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override { return queue_; }

  private:
    void kernelControlSocket(const relm_object_t& message);

    bool privileged_;
    dispatch_queue_t queue_ =
        dispatch_queue_create("PlexauxSocketFactory", PlexauxPoolPerWorkItem());
};
