// Analytics events of the set-up framework.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domvar/DVAccessory.h"
#include "fundra/FKDate.h"
#include "fundra/FKValue.h"

// The primary (preferred media) user of an accessory changed.
class PVPrimaryUserChangedEvent {
  public:
    static std::shared_ptr<PVPrimaryUserChangedEvent> initWithAccessory(
        const std::shared_ptr<DVAccessory>& accessory);
    // "com.korvane.provisa.primaryUserChanged"
    static const char* eventName();
    // Accessory kind and selection type; no identifiers.
    const FKDictionary& payload() const { return payload_; }

  private:
    FKDictionary payload_;
};

// Times one operation on the host clock. Once locked, start and stop change nothing.
class PVStopwatch {
  public:
    void start();
    void stop();
    void toggleLock(bool locked);
    bool isLocked() const;
    // Nanoseconds between start and stop (or now, while running); 0 before the start.
    uint64_t elapsedNanoseconds() const;

  private:
    mutable std::mutex mu_;
    uint64_t start_ = 0, stop_ = 0;
    bool running_ = false, locked_ = false;
};

// One record operation of the provisioning daemon: type 0 add, 1 remove, 2 zone sync.
class PVServiceEvent {
  public:
    static std::shared_ptr<PVServiceEvent> initWithEventType(int64_t eventType,
                                                             std::string serviceID = {});
    int64_t eventType() const { return eventType_; }
    const std::string& serviceID() const { return serviceID_; }
    PVStopwatch& stopwatch() { return stopwatch_; }
    bool didSucceed() const { return didSucceed_; }
    void setDidSucceed(bool v) { didSucceed_ = v; }
    // "eventType", "serviceID" (catalogue identifier), "didSucceed", "durationMs".
    FKDictionary payload() const;

    PVServiceEvent(int64_t eventType, std::string serviceID)
        : eventType_(eventType), serviceID_(std::move(serviceID)) {}

  private:
    int64_t eventType_;
    std::string serviceID_;
    PVStopwatch stopwatch_;
    bool didSucceed_ = false;
};

// A service was asked for by a voice request while missing, and its record arrived soon after.
class PVServiceRequestLapseEvent {
  public:
    static std::shared_ptr<PVServiceRequestLapseEvent> initWithServiceID(std::string serviceID);
    const std::string& serviceID() const { return serviceID_; }
    std::optional<FKDate> recordCreationDate;
    uint64_t timeOfRequest = 0;  // host time
    std::optional<FKDate> dateOfRequest;
    uint64_t endTime = 0;  // host time
    // "serviceID", "recordCreationDate", "dateOfRequest", "lapseMs" (host-time difference).
    FKDictionary payload() const;

    explicit PVServiceRequestLapseEvent(std::string serviceID) : serviceID_(std::move(serviceID)) {}

  private:
    std::string serviceID_;
};
class PVDefaultServiceChangedEvent;

class PVAnalytics {
  public:
    // sendDefaultServiceChangedEvent: through AnalyticsSendEvent
    // (PVDefaultServiceChangedEvent.cpp).
    static void sendDefaultServiceChangedEvent(
        const std::shared_ptr<PVDefaultServiceChangedEvent>& event);
    // sendPrimaryUserUpdatedOn: through AnalyticsSendEvent.
    static void sendPrimaryUserUpdatedOn(const std::shared_ptr<PVPrimaryUserChangedEvent>& event);
    // sendServiceEvent: and sendServiceRequestLapseEvent: through AnalyticsSendEvent, as
    // kPVServiceEventName and kPVServiceRequestLapseEventName.
    static void sendServiceEvent(const std::shared_ptr<PVServiceEvent>& event);
    static void sendServiceRequestLapseEvent(
        const std::shared_ptr<PVServiceRequestLapseEvent>& event);
};
