/*
 * Holds the settings and block of one named activity and turns them into calls on the platform's
 * background activity scheduler. The setters merely store values; schedule() copies them to a
 * scheduler and submits the block, so the block and settings must be set before it. The identifier
 * is what links separate schedule, check-in and invalidate calls, since no scheduler object is
 * kept between them.
 */
#include "PVDBackgroundActivityTask.h"

#include <cmath>

#include "PVDLogFacility.h"

std::shared_ptr<PVDBackgroundActivityTask> PVDBackgroundActivityTask::initWithIdentifier(
    const std::string& identifier) {
    if (identifier.empty()) {
        os_log_error(PVDLogFacility(),
                     "Failed to initialize background activity task on nil identifier");
        return nullptr;
    }
    return std::make_shared<PVDBackgroundActivityTask>(identifier);
}

void PVDBackgroundActivityTask::schedule() {
    if (!activityBlock_) {
        os_log_error(PVDLogFacility(), "Cant schedule activity on NIL activity block");
        return;
    }
    os_log(PVDLogFacility(),
           "Scheduling block for execution at a later time: identifier %{private}@, repeats: %d, "
           "interval %f, "
           "allowBattery: %d, networkConnection: %d, inexpensiveNetworkConnection: %d, Quality of "
           "service %ld",
           identifier_, repeats_, interval_, allowBattery_, requireNetworkConnection_,
           requireInexpensiveNetworkConnection_, qualityOfService_);
    auto scheduler = FKBackgroundActivityScheduler::initWithIdentifier(identifier_);
    // Keeps the interval at 2.0 or more: the default 0 and 1.5 both become 2.0, while 600 stays
    // 600. NaN needs its own test, because std::max with NaN as first argument returns NaN.
    scheduler->setInterval(std::isnan(interval_) ? 2.0 : std::max(interval_, 2.0));
    scheduler->setQualityOfService(qualityOfService_);
    scheduler->setRepeats(repeats_);
    auto properties = relm_dictionary_create();
    relm_dictionary_set_bool(properties, RELM_ACTIVITY_ALLOW_BATTERY, allowBattery_);
    relm_dictionary_set_bool(properties, RELM_ACTIVITY_REQUIRE_INEXPENSIVE_NETWORK_CONNECTIVITY,
                             requireInexpensiveNetworkConnection_);
    relm_dictionary_set_bool(properties, RELM_ACTIVITY_REQUIRE_NETWORK_CONNECTIVITY,
                             requireNetworkConnection_);
    scheduler->_setAdditionalRelmActivityProperties(properties);
    // Comes last so that the interval, repeats and network requirements are already on the
    // scheduler when the block is submitted.
    scheduler->scheduleWithBlock(activityBlock_);
}

void PVDBackgroundActivityTask::checkIn() {
    os_log(PVDLogFacility(), "%s Checking-in with identifier %{private}@",
           "-[PVDBackgroundActivityTask checkIn]", identifier_);
    if (!activityBlock_) {
        os_log_error(PVDLogFacility(), "Failed to checkin activity with system");
        return;
    }
    // Marks the identifier as preregistered without passing on the block or the settings; those
    // reach the platform through schedule().
    FKBackgroundActivityScheduler::initWithIdentifier(identifier_)->setPreregistered(true);
}

// Needs no activity block, so an activity can be cancelled by a task that was created from the
// identifier alone.
void PVDBackgroundActivityTask::invalidate() {
    FKBackgroundActivityScheduler::initWithIdentifier(identifier_)->invalidate();
}
