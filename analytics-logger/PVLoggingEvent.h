// One timed event of an analytics logging session, and the event types that open and close a
// session.
#pragma once

#include <string>

#include "fundra/FKDate.h"

extern const char* const kPVLoggingEventTypeStart;  // "Start"
extern const char* const kPVLoggingEventTypeEnd;    // "End"

class PVLoggingEvent {
  public:
    // initForEventType:atTimestamp:
    PVLoggingEvent(std::string eventType, FKDate timestamp)
        : eventType_(std::move(eventType)), timestamp_(timestamp) {}

    const std::string& eventType() const { return eventType_; }
    const FKDate& timestamp() const { return timestamp_; }

  private:
    std::string eventType_;
    FKDate timestamp_;
};
