/*
 * Builds analytics payloads and sends them under fixed event names. A caller creates an event,
 * fills it in and hands it to the matching PVAnalytics method, which ignores null. The
 * primary-user event collects its values at creation, while service and lapse events assemble
 * theirs when sent, so fields changed before then are included. PVStopwatch, guarded by its own
 * mutex, supplies the duration of a service event.
 */
#include "provisa/PVAnalytics.h"

#include "domvar/DVUser.h"
#include "metrova/AnalyticsSendEvent.h"
#include "provisa/ProvisaConstants.h"
#include "system/HostTime.h"

std::shared_ptr<PVPrimaryUserChangedEvent> PVPrimaryUserChangedEvent::initWithAccessory(
    const std::shared_ptr<DVAccessory>& accessory) {
    auto e = std::make_shared<PVPrimaryUserChangedEvent>();
    // Without an accessory the event is still returned, just without these entries, and sending it
    // still emits an event.
    if (!accessory) return e;
    // The endpoint test comes first, so an accessory for which both tests hold is reported as
    // "endpoint".
    e->payload_["accessoryType"] = FKValue(accessory->isEndpoint() ? "endpoint"
                                           : accessory->isCaldra() ? "speaker"
                                                                   : "other");
    e->payload_["selectionType"] =
        FKValue(static_cast<long long>(accessory->preferredUserSelectionType()));
    e->payload_["hasPrimaryUser"] = FKValue(accessory->preferredMediaUser() != nullptr);
    return e;
}

const char* PVPrimaryUserChangedEvent::eventName() {
    return "com.korvane.provisa.primaryUserChanged";
}

void PVAnalytics::sendPrimaryUserUpdatedOn(
    const std::shared_ptr<PVPrimaryUserChangedEvent>& event) {
    if (!event) return;
    AnalyticsSendEvent(PVPrimaryUserChangedEvent::eventName(), event->payload());
}

// ---- stopwatch ----

void PVStopwatch::start() {
    std::lock_guard<std::mutex> lock(mu_);
    // While locked, start and stop do nothing, so a finished measurement cannot be overwritten.
    // Locking does not halt a running stopwatch, whose elapsed time keeps growing.
    if (locked_) return;
    start_ = mach_absolute_time();
    stop_ = 0;
    running_ = true;
}

void PVStopwatch::stop() {
    std::lock_guard<std::mutex> lock(mu_);
    // A second stop is ignored, so the first end time stands.
    if (locked_ || !running_) return;
    stop_ = mach_absolute_time();
    running_ = false;
}

void PVStopwatch::toggleLock(bool locked) {
    std::lock_guard<std::mutex> lock(mu_);
    locked_ = locked;
}

bool PVStopwatch::isLocked() const {
    std::lock_guard<std::mutex> lock(mu_);
    return locked_;
}

uint64_t PVStopwatch::elapsedNanoseconds() const {
    std::lock_guard<std::mutex> lock(mu_);
    // A start of 0 marks a stopwatch that has not been started.
    if (start_ == 0) return 0;
    uint64_t end = running_ ? mach_absolute_time() : stop_;
    // The values are unsigned, so an end before the start would wrap to a huge number; it gives 0
    // instead. A start of 100 and a stop of 350 give 250.
    return end > start_ ? end - start_ : 0;
}

// ---- service events ----

std::shared_ptr<PVServiceEvent> PVServiceEvent::initWithEventType(int64_t eventType,
                                                                  std::string serviceID) {
    return std::make_shared<PVServiceEvent>(eventType, std::move(serviceID));
}

FKDictionary PVServiceEvent::payload() const {
    FKDictionary p;
    p["eventType"] = FKValue(eventType_);
    if (!serviceID_.empty()) p["serviceID"] = FKValue(serviceID_);
    p["didSucceed"] = FKValue(didSucceed_);
    // A stopwatch still running reports the time so far, so stop it before sending if the figure
    // should mark the end of the work.
    p["durationMs"] = FKValue(static_cast<double>(stopwatch_.elapsedNanoseconds()) / 1e6);
    return p;
}

std::shared_ptr<PVServiceRequestLapseEvent> PVServiceRequestLapseEvent::initWithServiceID(
    std::string serviceID) {
    return std::make_shared<PVServiceRequestLapseEvent>(std::move(serviceID));
}

FKDictionary PVServiceRequestLapseEvent::payload() const {
    FKDictionary p;
    p["serviceID"] = FKValue(serviceID_);
    if (recordCreationDate) p["recordCreationDate"] = FKValue(*recordCreationDate);
    if (dateOfRequest) p["dateOfRequest"] = FKValue(*dateOfRequest);
    // The lapse is 0 unless endTime is later than timeOfRequest, which avoids unsigned
    // wrap-around. A difference of 2500000 is sent as 2.5.
    uint64_t lapse = endTime > timeOfRequest ? endTime - timeOfRequest : 0;
    p["lapseMs"] = FKValue(static_cast<double>(lapse) / 1e6);
    return p;
}

void PVAnalytics::sendServiceEvent(const std::shared_ptr<PVServiceEvent>& event) {
    if (!event) return;
    AnalyticsSendEvent(kPVServiceEventName, event->payload());
}

void PVAnalytics::sendServiceRequestLapseEvent(
    const std::shared_ptr<PVServiceRequestLapseEvent>& event) {
    if (!event) return;
    AnalyticsSendEvent(kPVServiceRequestLapseEventName, event->payload());
}
