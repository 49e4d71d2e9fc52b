// One received announcement.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "heralda/HRHomeContext.h"

class HRAnnouncementContext {
  public:
    std::optional<std::string> announcementID;
    std::optional<std::string> homeName;
    std::optional<double> audioFileDuration;  // seconds
    // Where it was sent from (what contextFromAnnouncement: answers), if known.
    std::shared_ptr<const HRHomeContext> homeContext;

    std::string description() const;
};

using HRAnnouncementContextPtr = std::shared_ptr<const HRAnnouncementContext>;
