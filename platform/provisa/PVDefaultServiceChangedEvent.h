// Analytics event: a home user's default media service changed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKValue.h"

class PVDefaultServiceChangedEvent {
  public:
    // initWithOldServiceID:newServiceID: (service ID strings; no old one when there was none)
    static std::shared_ptr<PVDefaultServiceChangedEvent> initWithOldServiceID(
        std::optional<std::string> oldServiceID, std::optional<std::string> newServiceID);
    // "com.korvane.provisa.defaultServiceChanged"
    static const char* eventName();

    const std::optional<std::string>& oldServiceID() const { return oldServiceID_; }
    const std::optional<std::string>& newServiceID() const { return newServiceID_; }
    // "oldServiceID" and "newServiceID" (catalogue identifiers, no user data); a missing one is
    // left out.
    FKDictionary payload() const;

  private:
    std::optional<std::string> oldServiceID_, newServiceID_;
};
