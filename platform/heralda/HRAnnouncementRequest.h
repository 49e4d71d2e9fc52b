// A request to send an announcement, and the result of sending it.
#pragma once

#include <memory>
#include <string>

#include "heralda/HRAnnouncementContent.h"
#include "heralda/HRAnnouncementDestination.h"

// Carries one announcement from the caller to HRAnnounce::sendRequest, with no setters to change
// it on the way. The content must be non-null because sendRequest dereferences it unchecked; a
// null destination is allowed and simply stays out of the journal.
class HRAnnouncementRequest {
  public:
    static std::shared_ptr<HRAnnouncementRequest> requestWithContent(
        HRAnnouncementContentPtr content, HRAnnouncementDestinationPtr destination);

    const HRAnnouncementContentPtr& content() const { return content_; }
    const HRAnnouncementDestinationPtr& destination() const { return destination_; }

  private:
    HRAnnouncementContentPtr content_;
    HRAnnouncementDestinationPtr destination_;
};

using HRAnnouncementRequestPtr = std::shared_ptr<const HRAnnouncementRequest>;
