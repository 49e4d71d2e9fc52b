// When the launcher's background activities are due, on the system clock (a manual clock in
// tests): a run after each interval, a retry a grace period after a deferral, nothing more for
// a finished activity that does not repeat.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "LaunchDescription.h"
#include "system/Dispatch.h"

class ActivityScheduler {
  public:
    using Fire = std::function<void(const std::string& key)>;
    // fire runs on queue when an activity is due.
    ActivityScheduler(dispatch_queue_t queue, Fire fire);

    // Call on the queue. An activity with an interval is first due one interval after it is
    // added.
    void add(const std::string& key, const ActivityCriteria& criteria);
    void remove(const std::string& key);
    // The outcome of a run: RELM_ACTIVITY_STATE_DONE or _DEFER.
    void finished(const std::string& key, long state);
    bool isPending(const std::string& key) const;

  private:
    void arm(const std::string& key, double seconds);

    struct Entry {
        ActivityCriteria criteria;
        uint64_t generation = 0;
        bool pending = false;
    };
    struct State {
        Fire fire;
        std::map<std::string, Entry> entries;
    };
    dispatch_queue_t queue_;
    std::shared_ptr<State> state_;
};
