// The settings handler (class id 2): writes one control setting into the control preferences.
#pragma once

#include "PlexauxDelegate.h"

class PlexauxSettingsManager : public PlexauxDelegate {
  public:
    // Accepts peers whose "com.korvane.private.plexon.configuration" is true or "super".
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
};
