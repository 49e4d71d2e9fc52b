// The source-app handler (class id 8): tells privileged components who a process or an app is
// (qualified identifier, version, code-directory hash, executable UUID).
#pragma once

#include "PlexauxDelegate.h"
#include "PlexauxQueueAttributes.h"

class PlexauxSourceAppInfo : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override { return queue_; }

  private:
    dispatch_queue_t queue_ =
        dispatch_queue_create("PlexauxSourceAppInfo", PlexauxPoolPerWorkItem());
};
