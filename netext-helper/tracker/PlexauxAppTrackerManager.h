// The app tracker handler (class id 13): the tracking domains an installed app declares. It asks
// no right of its clients and runs on the server queue.
#pragma once

#include "PlexauxDelegate.h"

class PlexauxAppTrackerManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
};
