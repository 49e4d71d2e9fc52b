// One named background activity with a few requirements: schedule, check in or cancel it.
// Each operation makes a new platform scheduler for the identifier; the launcher keeps the
// activities by identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "relm/FKBackgroundActivityScheduler.h"

// Setters change this object and nothing else. A value altered after schedule() has no effect on
// the platform until schedule() is called again.
class PVDBackgroundActivityTask {
  public:
    // initWithIdentifier: — nothing (logged) without an identifier.
    static std::shared_ptr<PVDBackgroundActivityTask> initWithIdentifier(
        const std::string& identifier);

    const std::string& identifier() const { return identifier_; }
    void setActivityBlock(std::function<void(FKBackgroundActivityScheduler::CompletionHandler)> b) {
        activityBlock_ = std::move(b);
    }
    void setAllowBattery(bool v) { allowBattery_ = v; }
    void setInterval(double v) { interval_ = v; }
    void setQualityOfService(long v) { qualityOfService_ = v; }
    void setRepeats(bool v) { repeats_ = v; }
    void setRequireInexpensiveNetworkConnection(bool v) {
        requireInexpensiveNetworkConnection_ = v;
    }
    void setRequireNetworkConnection(bool v) { requireNetworkConnection_ = v; }
    bool allowBattery() const { return allowBattery_; }
    double interval() const { return interval_; }
    long qualityOfService() const { return qualityOfService_; }
    bool repeats() const { return repeats_; }
    bool requireInexpensiveNetworkConnection() const {
        return requireInexpensiveNetworkConnection_;
    }
    bool requireNetworkConnection() const { return requireNetworkConnection_; }

    void schedule();
    void checkIn();
    void invalidate();

    // Public because std::make_shared has to reach it. It does not check the identifier, so use
    // initWithIdentifier, which refuses an empty one.
    explicit PVDBackgroundActivityTask(std::string identifier)
        : identifier_(std::move(identifier)) {}

  private:
    std::string identifier_;
    // Empty until set; schedule() and checkIn() log an error and return while it is.
    std::function<void(FKBackgroundActivityScheduler::CompletionHandler)> activityBlock_;
    bool allowBattery_ = false;
    // Kept as given. The minimum of 2.0 is applied in schedule(), so interval() can still return 0
    // for an activity that was scheduled with 2.0.
    double interval_ = 0;
    long qualityOfService_ = 9;
    bool repeats_ = false;
    bool requireInexpensiveNetworkConnection_ = false;
    // Separate from the inexpensive-network flag: schedule() passes both on as they are, and
    // setting one does not set the other.
    bool requireNetworkConnection_ = false;
};
