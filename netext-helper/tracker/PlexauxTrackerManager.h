// The tracker handler (class id 12): the merged tracker domain list, and the approved associated
// domains of an app. It asks no right of its clients; only clients holding
// "com.korvane.private.plexon.test-control" may replace the list with test domains.
#pragma once

#include "PlexauxDelegate.h"

class PlexauxTrackerManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    explicit PlexauxTrackerManager(relm_connection_t connection)
        : connection_(std::move(connection)) {}
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override;

  private:
    relm_connection_t connection_;
};
