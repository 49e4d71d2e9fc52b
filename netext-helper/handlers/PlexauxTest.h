// The test handler (class id 11): simulated uninstalls and the allowed content-filter app.
// Test tools reach it in production builds too, so it needs the test-control right.
#pragma once

#include "PlexauxDelegate.h"

class PlexauxTest : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    void handleMessage(const relm_object_t& message) override;
};
