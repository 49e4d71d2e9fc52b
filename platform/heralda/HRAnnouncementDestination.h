// Where an announcement goes: places of one home (kind 0) or a reply to an announcement (kind 1).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

enum HRAnnouncementDestinationType : int64_t {
    HRAnnouncementDestinationTypePlaces = 0,
    HRAnnouncementDestinationTypeReply = 1,
};

class HRAnnouncementDestination {
  public:
    static std::shared_ptr<HRAnnouncementDestination> destinationWithReplyToAnnouncementIdentifier(
        std::optional<std::string> identifier);
    static std::shared_ptr<HRAnnouncementDestination> destinationWithHomeName(
        const std::string& homeName, const std::vector<std::string>& zoneNames,
        const std::vector<std::string>& roomNames);
    // Any kind and objects (the services may answer with a destination of their own).
    HRAnnouncementDestination(int64_t type, FKValue homeObject, FKArray zoneObjects,
                              FKArray roomObjects, std::optional<std::string> replyTo);

    int64_t type() const { return type_; }
    const FKValue& homeObject() const { return homeObject_; }
    const FKArray& zoneObjects() const { return zoneObjects_; }
    const FKArray& roomObjects() const { return roomObjects_; }
    const std::optional<std::string>& replyToAnnouncementIdentifier() const { return replyTo_; }

    std::string description() const;

  private:
    int64_t type_;
    FKValue homeObject_;
    FKArray zoneObjects_;
    FKArray roomObjects_;
    std::optional<std::string> replyTo_;
};

using HRAnnouncementDestinationPtr = std::shared_ptr<const HRAnnouncementDestination>;
