// The launcher: owns the listening socket of every named service, starts a program when its
// first client knocks (handing the sockets over), restarts it as its description asks, delivers
// launch events on event streams, runs background activities when they are due, and answers the
// control commands of spawnctl. Everything runs on one serial queue.
#pragma once

#include <sys/types.h>

#include <deque>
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

  private:
    struct Job {
        LaunchDescription description;
        pid_t pid = 0;
        uint64_t startedAt = 0;
        bool startScheduled = false;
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
    void scheduleLaunch(Job& job);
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
};
