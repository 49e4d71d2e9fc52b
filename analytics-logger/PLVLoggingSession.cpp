/*
 * Collects the events of one run on the logging queue and hands their step durations and counts to
 * the logger once. recordEvent queues an append to a shared list, and the type "End" leads on to
 * _endSession, which queues the hand-over behind those appends. The serial queue's order makes the
 * list complete by then, and an atomic flag lets a single end through.
 */
#include "PLVLoggingSession.h"

#include <cstdio>
#include <map>
#include <utility>

#include "PLVLogger.h"
#include "fundra/FKLog.h"
#include "system/Dispatch.h"

namespace {
// The address tells apart sessions of the same type in the log.
std::string SessionDescription(const PLVLoggingSession& session) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&session));
    return std::string("<PLVLoggingSession: ") + address + " type: " + session.sessionType() + ">";
}
}  // namespace

PLVLoggingSession::PLVLoggingSession(std::string sessionType, FKDictionary metadata)
    : sessionType_(std::move(sessionType)),
      metadata_(std::move(metadata)),
      events_(std::make_shared<EventList>()) {}

PLVLoggingSession::~PLVLoggingSession() {
    if (!sessionEnded_.load()) {
        FKLog("Warning: PLVLoggerSession " + SessionDescription(*this) +
              " has not been closed, so it wasn't added as part of the log. "
              "-[PLVLoggingSession dealloc]");
    }
}

FKDictionary PLVLoggingSession::metadata() const {
    std::lock_guard<os_unfair_lock> guard(metadataLock_);
    return metadata_;
}

void PLVLoggingSession::setMetadata(FKDictionary metadata) {
    std::lock_guard<os_unfair_lock> guard(metadataLock_);
    metadata_ = std::move(metadata);
}

void PLVLoggingSession::recordEvent(const std::string& eventType) {
    recordEvent(eventType, FKDate::date());
}

void PLVLoggingSession::recordEvent(const std::string& eventType, const FKDate& occuredAt) {
    if (sessionEnded_.load()) {
        FKLog(
            "Error: PLVLoggerSession has ended already. "
            "-[PLVLoggingSession recordEvent:occuredAt:]");
        return;
    }
    // Captures the list and not the session, so the session may be destroyed while the append is
    // still pending.
    dispatch_async(PLVLogger::_LoggingQueue(), [events = events_, eventType, occuredAt] {
        if (events->empty() && eventType != kPVLoggingEventTypeStart) {
            FKLog("Warning: PLVLoggerSession should start with kPVLoggingEventTypeStart. We have " +
                  eventType +
                  ". It will be insert for you -[PLVLoggingSession recordEvent:occuredAt:]");
            // The inserted start takes the event's own time, so its edge measures 0: "Ready" at 10
            // gives "Start-Ready" = 0.
            events->emplace_back(kPVLoggingEventTypeStart, occuredAt);
        }
        events->emplace_back(eventType, occuredAt);
    });
    // Comes after the append is queued; ending first would submit the figures without this event.
    if (eventType == kPVLoggingEventTypeEnd) _endSession();
}

void PLVLoggingSession::_endSession() {
    // The exchange tests and sets in one step, so of several callers only the first goes on and
    // the session is counted once.
    if (sessionEnded_.exchange(true)) {
        FKLog("Error: PLVLoggerSession " + SessionDescription(*this) +
              " has ended already. -[PLVLoggingSession _endSession]");
        return;
    }
    // Queued after the appends already made, so the "End" event is part of the figures.
    dispatch_async(PLVLogger::_LoggingQueue(), [events = events_, logger = belongedLogger_,
                                                type = sessionType_, sessionMetadata = metadata()] {
        // The metadata was copied when the end was queued, so a later setMetadata does not change
        // what is submitted.
        auto strongLogger = logger.lock();
        if (!strongLogger) return;
        strongLogger->_sumbitFromSessionType(type, sessionMetadata, eventDurations(*events),
                                             eventOccurance(*events));
    });
}

// Pairs neighbours in recorded order, not sorted by time. Start, Buffer, Start, Buffer at 0, 1, 2
// and 5 give "Start-Buffer" = 3, the second value replacing the first, which was 1.
FKDictionary PLVLoggingSession::eventDurations(const std::vector<PVLoggingEvent>& events) {
    FKDictionary durations;
    if (events.size() < 2) return durations;
    for (size_t i = 1; i < events.size(); ++i) {
        const PVLoggingEvent& earlier = events[i - 1];
        const PVLoggingEvent& later = events[i];
        std::string edge = earlier.eventType() + "-" + later.eventType();
        if (durations.count(edge)) {
            FKLog(
                "Warning: PLVLogger currently only support every edge on the FSM only go though "
                "once. We have passed " +
                earlier.eventType() + " -> " + later.eventType() +
                " before. The newer measurement will be used right now "
                "-[PLVLoggingSession eventDurations]");
        }
        durations[edge] = FKValue(later.timestamp().timeIntervalSinceDate(earlier.timestamp()));
    }
    return durations;
}

FKDictionary PLVLoggingSession::eventOccurance(const std::vector<PVLoggingEvent>& events) {
    std::map<std::string, int64_t> counts;
    // A type seen for the first time starts at 0. An inserted "Start" is counted like a recorded
    // one.
    for (const auto& event : events) ++counts[event.eventType()];
    FKDictionary occurrences;
    for (const auto& [type, count] : counts) occurrences[type] = FKValue(count);
    return occurrences;
}
