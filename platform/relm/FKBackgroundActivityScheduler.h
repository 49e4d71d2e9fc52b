// Background activities scheduled at run time: the launcher keeps each by the program's label
// and the activity's identifier, runs it on its clock when the interval has passed (starting
// the program when it is not running) and forgets it when it is invalidated.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "relm/relm.h"

// Additional criteria of an activity (booleans), besides those of relm.h.
#define RELM_ACTIVITY_REQUIRE_INEXPENSIVE_NETWORK_CONNECTIVITY \
    "RequireInexpensiveNetworkConnectivity"

// Forgets the activity in this process and asks the launcher to drop it (run-time activities;
// one of the launch description only stops being checked in).
void relm_activity_unregister(const char* identifier);

class FKBackgroundActivityScheduler {
  public:
    enum Result { FKBackgroundActivityResultFinished = 1, FKBackgroundActivityResultDeferred = 2 };
    using CompletionHandler = std::function<void(Result)>;

    static std::shared_ptr<FKBackgroundActivityScheduler> initWithIdentifier(
        std::string identifier);

    const std::string& identifier() const { return identifier_; }
    double interval() const;
    void setInterval(double seconds);
    long qualityOfService() const;
    void setQualityOfService(long qos);
    bool repeats() const;
    void setRepeats(bool repeats);
    bool preregistered() const;
    // Checks the identifier in with the launcher without scheduling anything.
    void setPreregistered(bool preregistered);
    // Criteria added to the activity's (a message dictionary of booleans and numbers).
    void _setAdditionalRelmActivityProperties(relm_object_t properties);
    relm_object_t additionalRelmActivityProperties() const;

    // Schedules the block; each run gets a completion to call once the work is done (or
    // deferred). A second schedule replaces the first.
    void scheduleWithBlock(std::function<void(CompletionHandler)> block);
    // Cancels any activity of this identifier that the launcher holds.
    void invalidate();

  private:
    explicit FKBackgroundActivityScheduler(std::string identifier)
        : identifier_(std::move(identifier)) {}
    std::string identifier_;
    mutable std::mutex mu_;
    double interval_ = 0;
    long qos_ = 9;
    bool repeats_ = false;
    bool preregistered_ = false;
    relm_object_t additional_;
};
