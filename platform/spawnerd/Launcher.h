// The launcher: owns the listening socket of every named service, starts a program when its
// first client knocks (handing the sockets over), restarts it as its description asks, delivers
// launch events on event streams, runs background activities when they are due, and answers the
// control commands of spawnctl. Everything runs on one serial queue.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ActivityScheduler.h"
#include "LaunchDescription.h"
#include "SocketWatcher.h"
#include "relm/relm.h"

class Launcher : public std::enable_shared_from_this<Launcher> {
  public:
    static std::shared_ptr<Launcher> create(std::vector<LaunchDescription> jobs);
    ~Launcher();

    // Opens the sockets, the control service and the child watch; false when the launcher's own
    // service cannot be served.
    bool start(std::string* error);

    // Stops every program it started: SIGTERM, then SIGKILL for those still running after
    // gracePeriod seconds; starts nothing more. done runs on the launcher's queue once all have
    // ended.
    void stop(double gracePeriod, std::function<void()> done);

    // The longest wait between two tries of a program that keeps failing to start.
    static constexpr double kMaxBackoff = 300;

  private:
    struct Job {
        LaunchDescription description;
        pid_t pid = 0;
        uint64_t startedAt = 0;
        bool startScheduled = false;
        uint64_t attempts = 0;               // starts tried
        int failures = 0;                    // starts in a row that failed (see startFailed)
        std::map<std::string, int> sockets;  // service name -> listening socket
        relm_connection_t checkIn;
        std::set<std::string> streamsCheckedIn;
        std::map<std::string, std::deque<relm_object_t>> pendingEvents;
        std::set<std::string> activitiesCheckedIn;
        std::set<std::string> pendingRuns;
        std::set<std::string> runningActivities;
        // Activities the program scheduled while it ran (kept across its restarts).
        std::map<std::string, ActivityCriteria> runtimeActivities;
    };

    static std::string activityKey(const std::string& label, const std::string& activity) {
        return label + "/" + activity;
    }
    // Run-time activities (RuntimeActivities.cpp). Each answers an error text, empty on success.
    bool jobHasActivity(const Job& job, const std::string& activity) const;
    std::string registerRuntimeActivity(Job& job, const std::string& activity,
                                        const relm_object_t& criteria);
    std::string unregisterRuntimeActivity(Job& job, const std::string& activity);

    explicit Launcher(std::vector<LaunchDescription> jobs);
    void watchSockets(Job& job);
    void launch(Job& job);
    // Starts the program now or, within its throttle or back-off, once that has passed.
    void scheduleLaunch(Job& job);
    // Whether anything still needs the program: a client waiting on one of its sockets,
    // an event or an activity, or KeepAlive.
    bool isNeeded(Job& job);
    // Events or activity runs that wait for the program.
    static bool hasPendingWork(const Job& job);
    // A start that did not come to serve: counts the failure, logs it once and tries again
    // after the grown back-off.
    void startFailed(Job& job, const std::string& why);
    double backoff(const Job& job) const;
    // At its exit: whether the program checked in, or took every client waiting for it.
    bool checkedInOrServed(Job& job);
    void finishStopIfDone();
    // A job is shown as failed after this many failed starts in a row.
    static constexpr int kFailedAfter = 3;
    void launchLater(Job& job, double seconds);
    void reapChildren();
    void handleControlMessage(const relm_connection_t& peer, const relm_object_t& message);
    relm_object_t handleCommand(const relm_connection_t& peer, const relm_object_t& message);
    relm_object_t postEvent(const relm_object_t& message);
    relm_object_t runActivity(const std::string& key);
    relm_object_t list();
    void deliverPending(Job& job);
    void activityDue(const std::string& key);
    Job* jobForPid(pid_t pid);
    Job* jobForActivity(const std::string& key, std::string* activity);

    dispatch_queue_t queue_;
    std::vector<Job> jobs_;
    SocketWatcher watcher_;
    ActivityScheduler scheduler_;
    relm_connection_t listener_;
    dispatch_source_t childSource_;
    bool stopping_ = false;
    std::function<void()> stopped_;
};
