// One run of a flow: an ordered list of timed events of one session type with its metadata,
// ended by the event type "End". Ending folds the session's step durations and event counts
// into the logger that made it, if that logger still exists.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PVLoggingEvent.h"
#include "fundra/FKDate.h"
#include "fundra/FKValue.h"
#include "system/Lock.h"

class PLVLogger;

class PLVLoggingSession : public std::enable_shared_from_this<PLVLoggingSession> {
  public:
    // initForType:withMetadata:
    PLVLoggingSession(std::string sessionType, FKDictionary metadata);
    ~PLVLoggingSession();
    PLVLoggingSession(const PLVLoggingSession&) = delete;
    PLVLoggingSession& operator=(const PLVLoggingSession&) = delete;

    const std::string& sessionType() const { return sessionType_; }
    FKDictionary metadata() const;
    void setMetadata(FKDictionary metadata);
    bool sessionEnded() const { return sessionEnded_.load(); }
    std::weak_ptr<PLVLogger> belongedLogger() const { return belongedLogger_; }
    void setBelongedLogger(std::weak_ptr<PLVLogger> logger) { belongedLogger_ = std::move(logger); }

    // Appends the event on the logging queue ("Start" is put first when the session does not
    // begin with it); the type "End" ends the session before the call returns.
    void recordEvent(const std::string& eventType, const FKDate& occuredAt);
    void recordEvent(const std::string& eventType);

    // Edge ("<earlier>-<later>") to the seconds between two consecutive events.
    static FKDictionary eventDurations(const std::vector<PVLoggingEvent>& events);
    // Event type to the number of its events.
    static FKDictionary eventOccurance(const std::vector<PVLoggingEvent>& events);

    void _endSession();

  private:
    // The event list lives apart from the session so that queued work never keeps the session
    // itself alive; it is only touched on the logging queue.
    using EventList = std::vector<PVLoggingEvent>;

    const std::string sessionType_;
    mutable os_unfair_lock metadataLock_;
    FKDictionary metadata_;
    std::atomic<bool> sessionEnded_{false};
    std::weak_ptr<PLVLogger> belongedLogger_;
    std::shared_ptr<EventList> events_;
};
