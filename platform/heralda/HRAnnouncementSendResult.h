// What the announcement services report after sending: where the announcement went.
#pragma once

#include <memory>
#include <string>

#include "heralda/HRAnnouncementDestination.h"

// Made by HRAnnounce::sendRequest only when no error is set. Its destination is the fixture's when
// that names one, otherwise the request's own, so it can be null when neither has one.
class HRAnnouncementSendResult {
  public:
    explicit HRAnnouncementSendResult(HRAnnouncementDestinationPtr destination)
        : destination_(std::move(destination)) {}

    const HRAnnouncementDestinationPtr& destination() const { return destination_; }
    std::string description() const;

  private:
    HRAnnouncementDestinationPtr destination_;
};

using HRAnnouncementSendResultPtr = std::shared_ptr<const HRAnnouncementSendResult>;
