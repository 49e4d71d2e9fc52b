/*
 * Starts programs on demand, hands them their listening sockets, and restarts them or backs off
 * when they end. A client on a watched socket, a posted event or a due activity leads to
 * scheduleLaunch(), which starts the program at once or after a wait; the program then checks in
 * over the control connection and deliverPending() sends it the queued work. reapChildren() closes
 * the circle by judging the run and choosing between a new start and watching again. The state of
 * the jobs has no lock and belongs to the serial queue_.
 */
#include "Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "relm/LaunchProtocol.h"
#include "relm/ServicePaths.h"
#include "relm/SocketDiag.h"
#include "system/Log.h"

extern char** environ;

namespace launch = relm::launch;

namespace {

const os_log_t& logHandle() {
    static const os_log_t h = os_log_create("com.korvane.spawnerd", "launcher");
    return h;
}

relm_object_t errorReply(const std::string& text) {
    auto d = relm_dictionary_create();
    relm_dictionary_set_string(d, launch::kError, text.c_str());
    return d;
}

relm_object_t okReply() {
    auto d = relm_dictionary_create();
    relm_dictionary_set_bool(d, launch::kOk, true);
    return d;
}

// The variables of the launcher's own environment a program inherits (besides those of its
// description): the device root, the search path, the home directory, the message service's
// settings and the sanitizers' options.
bool isInheritedVariable(const std::string& key) {
    static const std::set<std::string> kept = {"NERITH_ROOT",  "PATH",          "HOME",
                                               "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    // rfind from position 0 is a prefix test: RELM_X is kept, MY_RELM_X is not.
    return kept.count(key) || key.rfind("RELM_", 0) == 0;
}

relm_object_t strings(const std::vector<std::string>& v) {
    auto a = relm_array_create();
    for (const auto& s : v) relm_array_append_value(a, relm_string_create(s.c_str()));
    return a;
}

}  // namespace

// The object must be owned by a shared_ptr, because start() and the methods that set timers call
// shared_from_this().
std::shared_ptr<Launcher> Launcher::create(std::vector<LaunchDescription> jobs) {
    return std::shared_ptr<Launcher>(new Launcher(std::move(jobs)));
}

Launcher::Launcher(std::vector<LaunchDescription> jobs)
    : queue_(dispatch_queue_create("com.korvane.spawnerd", nullptr)),
      watcher_(queue_),
      scheduler_(queue_, [this](const std::string& key) { activityDue(key); }) {
    for (auto& d : jobs) {
        Job j;
        j.description = std::move(d);
        jobs_.push_back(std::move(j));
    }
}

// Running programs are not signalled here; ending them is the work of stop().
Launcher::~Launcher() {
    if (childSource_) dispatch_source_cancel(childSource_);
    if (listener_) relm_connection_cancel(listener_);
    for (auto& j : jobs_)
        for (auto& [name, fd] : j.sockets) ::close(fd);
}

// Must not be called on queue_, since dispatch_sync would then wait for itself. A service that
// cannot be listened for is logged and left out, and the rest of its job is still set up.
bool Launcher::start(std::string* error) {
    // Children are reaped from the signal source; keep the default disposition meanwhile.
    childSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGCHLD, 0, queue_);
    // The launcher owns the source and the listener, so a strong reference in their handlers would
    // form a cycle and the destructor would not run.
    std::weak_ptr<Launcher> weak = shared_from_this();
    dispatch_source_set_event_handler(childSource_, [weak] {
        if (auto self = weak.lock()) self->reapChildren();
    });
    // Active before the first launch below, so the exit of a program that ends at once is noticed.
    dispatch_activate(childSource_);

    listener_ = relm_connection_create_named_service(launch::kServiceName, queue_,
                                                     RELM_CONNECTION_LISTENER);
    if (!listener_) {
        if (error) *error = "cannot create the launcher's service";
        return false;
    }
    relm_connection_set_event_handler(listener_, [weak](relm_object_t event) {
        auto self = weak.lock();
        auto peer = relm_connection_from_object(event);
        if (!self || !peer) return;
        // Messages of the peers run on the launcher's own queue, in turn with reaping and timers,
        // which is why handleCommand() takes no lock.
        relm_connection_set_target_queue(peer, self->queue_);
        // The peer keeps this handler, so a strong reference to the peer inside it would never be
        // released.
        std::weak_ptr<relm::Connection> weakPeer = peer;
        relm_connection_set_event_handler(peer, [weak, weakPeer](relm_object_t m) {
            auto launcher = weak.lock();
            auto p = weakPeer.lock();
            if (launcher && p && relm_get_type(m) == RELM_TYPE_DICTIONARY)
                launcher->handleControlMessage(p, m);
        });
        relm_connection_resume(peer);
    });

    bool ok = true;
    dispatch_sync(queue_, [&] {
        for (auto& job : jobs_) {
            for (const auto& name : job.description.services) {
                std::string why;
                int fd = relm::listenOnServiceSocket(name, &why);
                if (fd < 0) {
                    os_log_error(logHandle(), "Cannot listen for %{public}s: %{public}s",
                                 name.c_str(), why.c_str());
                    continue;
                }
                job.sockets[name] = fd;
            }
            for (const auto& [id, criteria] : job.description.activities)
                scheduler_.add(activityKey(job.description.label, id), criteria);
            if (job.description.runAtLoad || job.description.keepAlive)
                launch(job);
            else
                watchSockets(job);
        }
    });
    // Resumed last, so no command is handled before the sockets and activities are in place.
    relm_connection_resume(listener_);
    return ok;
}

// Arms the sockets of a job that is not running. The callback keeps the label, looks the job up
// again when it fires, and ignores the event if the program has been started meanwhile.
void Launcher::watchSockets(Job& job) {
    std::weak_ptr<Launcher> weak = shared_from_this();
    std::string label = job.description.label;
    for (const auto& [name, fd] : job.sockets) {
        watcher_.watch(fd, [weak, label] {
            auto self = weak.lock();
            if (!self) return;
            for (auto& j : self->jobs_)
                if (j.description.label == label && j.pid == 0) self->scheduleLaunch(j);
        });
    }
}

// With a throttle of 10 the wait is 10 s after one failure, 20 after two and 40 after three, until
// the cap. With a throttle of 0 the first failure still waits 1 s, so a spawn that fails goes
// through the timer instead of straight back into launch(). The exponent stops at 30, which keeps
// the product finite.
double Launcher::backoff(const Job& job) const {
    double throttle = job.description.throttleInterval;
    if (job.failures == 0) return throttle;
    // Doubles with every failure in a row, from the throttle (at least a second) up to the
    // longest back-off (or the throttle, when that is longer).
    double wait = std::max(throttle, 1.0) * std::ldexp(1.0, std::min(job.failures - 1, 30));
    return std::min(wait, std::max(kMaxBackoff, throttle));
}

// The wait counts from the last start, not from the exit: with a throttle of 10, a program started
// 4 s ago waits 6 more, and one started an hour ago starts at once. A job that was never started
// has startedAt 0 and does not wait.
void Launcher::scheduleLaunch(Job& job) {
    if (stopping_ || job.pid != 0 || job.startScheduled) return;
    double wait = 0;
    if (job.startedAt) {
        double since = double(SystemClock::now() - job.startedAt) / double(NSEC_PER_SEC);
        double interval = backoff(job);
        if (since < interval) wait = interval - since;
    }
    if (wait <= 0) {
        launch(job);
        return;
    }
    if (job.failures == 0)
        os_log(logHandle(), "Throttling %{public}s for %.1f s", job.description.label.c_str(),
               wait);
    launchLater(job, wait);
}

// The sockets stay unwatched during the wait, so clients queue up in them. startScheduled blocks a
// second start in the meantime, and launch() asks again at the end whether the program is still
// needed.
void Launcher::launchLater(Job& job, double seconds) {
    for (const auto& [name, fd] : job.sockets) watcher_.unwatch(fd);
    job.startScheduled = true;
    std::weak_ptr<Launcher> weak = shared_from_this();
    std::string label = job.description.label;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * double(NSEC_PER_SEC))),
                   queue_, [weak, label] {
                       auto self = weak.lock();
                       if (!self) return;
                       for (auto& j : self->jobs_) {
                           if (j.description.label != label) continue;
                           // Cleared first, because launch() returns at once while it is set.
                           j.startScheduled = false;
                           self->launch(j);
                       }
                   });
}

bool Launcher::hasPendingWork(const Job& job) {
    if (!job.pendingRuns.empty()) return true;
    // A stream whose events were delivered keeps its empty queue in the map, so a non-empty map
    // proves nothing.
    for (const auto& [stream, queue] : job.pendingEvents)
        if (!queue.empty()) return true;
    return false;
}

bool Launcher::isNeeded(Job& job) {
    // launch() raises attempts after this check, so RunAtLoad counts for the first try alone;
    // later starts need work or a client.
    if (job.description.keepAlive || (job.description.runAtLoad && job.attempts == 0)) return true;
    if (hasPendingWork(job)) return true;
    for (const auto& [name, fd] : job.sockets) {
        // Nobody but the launcher accepts while the program is not running, so clients that gave
        // up at the head of the queue can be taken off it.
        auto waiting = relm::waitingClients(fd, true);
        // A count that cannot be read is taken as a waiting client, so nobody is left without an
        // answer.
        if (!waiting || *waiting > 0) return true;
    }
    return false;
}

// Reached from a failed spawn and from a program that ended before serving. failures is raised
// before backoff() is asked, so the first failure counts as one. The logged wait is the full
// back-off; scheduleLaunch() takes off the time since the start, so 10 s becomes 6 for a program
// that ran for 4.
void Launcher::startFailed(Job& job, const std::string& why) {
    job.pid = 0;
    ++job.failures;
    double wait = backoff(job);
    os_log_error(logHandle(), "%{public}s failed to start (%{public}s); trying again in %.0f s",
                 job.description.label.c_str(), why.c_str(), wait);
    scheduleLaunch(job);
}

// Starts the program without looking at the throttle; callers that must respect it go through
// scheduleLaunch(). The sockets stay unwatched while the program runs, because the clients are
// then the program's to accept.
void Launcher::launch(Job& job) {
    if (stopping_ || job.pid != 0 || job.startScheduled) return;
    const auto& d = job.description;
    for (const auto& [name, fd] : job.sockets) watcher_.unwatch(fd);
    if (!isNeeded(job)) {
        // The client that asked for it has gone: wait for the next one.
        watchSockets(job);
        return;
    }
    ++job.attempts;
    // Set before the spawn, so that a start that fails is also followed by a full wait.
    job.startedAt = SystemClock::now();

    // Hand the sockets over as descriptors 3, 4, ... and name them in the environment.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string listenFds;
    int target = 3;
    std::vector<int> staged;
    std::string handOverError;
    for (const auto& [name, fd] : job.sockets) {
        // Stage above the target range so that no dup2 lands on its own source.
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, int(3 + job.sockets.size()));
        if (high < 0) {
            handOverError = std::string("cannot hand over ") + name + ": " + std::strerror(errno);
            break;
        }
        staged.push_back(high);
        // The child performs the actions in the order they are added: the closefrom must come
        // after these, or it would close the copies before they are used.
        posix_spawn_file_actions_adddup2(&actions, high, target);
        if (!listenFds.empty()) listenFds += ",";
        listenFds += name + "=" + std::to_string(target);
        ++target;
    }
    if (!handOverError.empty()) {
        // Every socket in place or no start: the sockets stay with us and it is tried again.
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : staged) ::close(fd);
        startFailed(job, handOverError);
        return;
    }
    // Nothing else of ours reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, target);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // A name that the description sets is dropped here so that the inherited value does not
        // appear beside it. RELM_SERVICE_NAME would pass the prefix test and hand the program the
        // launcher's own value.
        if (key == relm::kListenFdsEnv || key == "RELM_SERVICE_NAME" || d.environment.count(key) ||
            !isInheritedVariable(key))
            continue;
        env.push_back(kv);
    }
    for (const auto& [k, v] : d.environment) env.push_back(k + "=" + v);
    env.push_back(std::string(relm::kListenFdsEnv) + "=" + listenFds);
    if (!d.services.empty()) env.push_back("RELM_SERVICE_NAME=" + d.services.front());
    std::vector<char*> envp, argv;
    // These pointers lead into env and args, which must not grow or change until the spawn is
    // done.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = d.arguments;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error instead of setting errno. The path is used as given, with no
    // PATH search, and argv[0] may differ from it.
    int rc = ::posix_spawn(&pid, d.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The launcher's extra copies go on success and on failure alike; the job's own sockets stay
    // open for the next start.
    for (int fd : staged) ::close(fd);
    if (rc != 0) {
        startFailed(job, d.program + ": " + std::strerror(rc));
        return;
    }
    job.pid = pid;
    os_log(logHandle(), "Started %{public}s as pid %d", d.label.c_str(), int(pid));
}

// Several exits can arrive as one SIGCHLD, so it loops until waitpid has no more to give. A
// program that did not serve is retried with back-off; one that served is started again if it is
// kept alive or has work left, and is otherwise watched for.
void Launcher::reapChildren() {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        Job* job = jobForPid(pid);
        if (!job) continue;
        // A death by signal is reported the way shells do it: SIGKILL gives 128 + 9 = 137.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        os_log(logHandle(), "%{public}s (pid %d) exited with status %d",
               job->description.label.c_str(), int(pid), code);
        // Judged before the lines below clear checkIn, on which the answer depends.
        bool served = checkedInOrServed(*job);
        job->pid = 0;
        if (job->checkIn) relm_connection_cancel(job->checkIn);
        job->checkIn = nullptr;
        job->streamsCheckedIn.clear();
        job->activitiesCheckedIn.clear();
        // An activity that was running when the program ended is tried again.
        for (const auto& a : job->runningActivities) job->pendingRuns.insert(a);
        job->runningActivities.clear();
        // Tested before any restart, so a program that ends during a stop stays down.
        if (stopping_) {
            finishStopIfDone();
            continue;
        }
        if (!served) {
            startFailed(*job, "exited with status " + std::to_string(code) + " before serving");
            continue;
        }
        job->failures = 0;
        if (job->description.keepAlive || hasPendingWork(*job))
            scheduleLaunch(*job);
        else
            watchSockets(*job);
    }
}

// Checking in is proof enough. Otherwise work still queued, or a client still waiting, means that
// the program ended without taking it, which counts as a failure. A socket whose count cannot be
// read is not held against it.
bool Launcher::checkedInOrServed(Job& job) {
    if (job.checkIn) return true;
    if (hasPendingWork(job)) return false;
    if (job.sockets.empty()) {
        // Nothing to accept: it served if it ran for its throttle interval (a second at least).
        double ran = double(SystemClock::now() - job.startedAt) / double(NSEC_PER_SEC);
        // With a throttle of 10, a program without sockets that ends after 3 s has failed; with 0
        // it must last 1 s.
        return ran >= std::max(job.description.throttleInterval, 1.0);
    }
    for (const auto& [name, fd] : job.sockets) {
        auto waiting = relm::waitingClients(fd, false);
        if (waiting && *waiting > 0) return false;
    }
    return true;
}

// Returns at once; done runs on queue_ when the last program has been reaped, or as soon as the
// signals are sent if none is running. stopping_ is set first, so the exits that follow are not
// taken for failures and retried.
void Launcher::stop(double gracePeriod, std::function<void()> done) {
    std::weak_ptr<Launcher> weak = shared_from_this();
    dispatch_async(queue_, [weak, gracePeriod, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) return;
        self->stopping_ = true;
        self->stopped_ = done;
        for (auto& j : self->jobs_) {
            if (!j.pid) continue;
            os_log(logHandle(), "Stopping %{public}s (pid %d)", j.description.label.c_str(),
                   int(j.pid));
            ::kill(j.pid, SIGTERM);
        }
        dispatch_after(
            dispatch_time(DISPATCH_TIME_NOW, int64_t(gracePeriod * double(NSEC_PER_SEC))),
            self->queue_, [weak] {
                auto launcher = weak.lock();
                if (!launcher) return;
                // Programs that outlive the grace period are killed, and their exits finish the
                // stop through reapChildren(). Those already reaped have pid 0 and are passed
                // over.
                for (auto& j : launcher->jobs_)
                    if (j.pid) ::kill(j.pid, SIGKILL);
            });
        self->finishStopIfDone();
    });
}

void Launcher::finishStopIfDone() {
    if (!stopping_ || !stopped_) return;
    for (const auto& j : jobs_)
        if (j.pid) return;
    // A moved-from function has no defined content, so it is emptied explicitly; done() is then
    // not called twice if this is reached again.
    auto done = std::move(stopped_);
    stopped_ = nullptr;
    done();
}

Launcher::Job* Launcher::jobForPid(pid_t pid) {
    // A pid of 0 marks a job that is not running, so a lookup of 0 must not match an idle job.
    for (auto& j : jobs_)
        if (j.pid == pid && pid != 0) return &j;
    return nullptr;
}

// The key a.b/daily splits at the first slash into label a.b and activity daily. With a slash,
// activity is written even when no job is found, so callers look at the result first.
Launcher::Job* Launcher::jobForActivity(const std::string& key, std::string* activity) {
    size_t slash = key.find('/');
    if (slash == std::string::npos) {
        // A bare activity name: the first job that declares it.
        for (auto& j : jobs_)
            if (jobHasActivity(j, key)) {
                *activity = key;
                return &j;
            }
        return nullptr;
    }
    std::string label = key.substr(0, slash);
    *activity = key.substr(slash + 1);
    for (auto& j : jobs_)
        if (j.description.label == label && jobHasActivity(j, *activity)) return &j;
    return nullptr;
}

// The fields of the answer are copied into the reply that belongs to the message. Work sent by
// deliverPending() during the command goes out before this reply, so a program can be sent an
// event ahead of the answer to its check-in.
void Launcher::handleControlMessage(const relm_connection_t& peer, const relm_object_t& message) {
    auto answer = handleCommand(peer, message);
    auto reply = relm_dictionary_create_reply(message);
    if (!reply || !answer) return;
    relm_dictionary_apply(answer, [&](const char* k, const relm_object_t& v) {
        relm_dictionary_set_value(reply, k, v);
        return true;
    });
    relm_connection_send_message(peer, reply);
}

relm_object_t Launcher::handleCommand(const relm_connection_t& peer, const relm_object_t& message) {
    const char* cmd = relm_dictionary_get_string(message, launch::kCommand);
    std::string command = cmd ? cmd : "";
    if (command == launch::kCheckInStream || command == launch::kCheckInActivity ||
        command == launch::kActivityState || command == launch::kUnregisterActivity) {
        // Only a program this launcher started may check in, known by the kernel's pid.
        Job* job = jobForPid(relm_connection_get_pid(peer));
        if (!job) return errorReply("not a program of this launcher");
        // The connection that checked in last gets the launch events from now on.
        if (job->checkIn != peer) job->checkIn = peer;
        if (command == launch::kCheckInStream) {
            const char* stream = relm_dictionary_get_string(message, launch::kStream);
            if (!stream) return errorReply("no stream");
            job->streamsCheckedIn.insert(stream);
        } else if (command == launch::kCheckInActivity) {
            const char* id = relm_dictionary_get_string(message, launch::kActivity);
            auto criteria = relm_dictionary_get_dictionary(message, launch::kCriteria);
            // An activity missing from the description can be registered with the criteria sent;
            // for a declared one they are ignored.
            if (id && criteria && !job->description.activities.count(id)) {
                std::string problem = registerRuntimeActivity(*job, id, criteria);
                if (!problem.empty()) return errorReply(problem);
            }
            if (!id || !jobHasActivity(*job, id))
                return errorReply("no such activity in the launch description");
            job->activitiesCheckedIn.insert(id);
        } else if (command == launch::kUnregisterActivity) {
            const char* id = relm_dictionary_get_string(message, launch::kActivity);
            std::string problem = id ? unregisterRuntimeActivity(*job, id) : "no activity";
            if (!problem.empty()) return errorReply(problem);
        } else {
            const char* id = relm_dictionary_get_string(message, launch::kActivity);
            long state = long(relm_dictionary_get_int64(message, launch::kState));
            if (!id || !job->runningActivities.count(id)) return errorReply("activity not running");
            // Other states leave the activity running. The run is erased before deliverPending()
            // below, so one that fell due meanwhile can be sent right away.
            if (state == RELM_ACTIVITY_STATE_DONE || state == RELM_ACTIVITY_STATE_DEFER) {
                job->runningActivities.erase(id);
                scheduler_.finished(activityKey(job->description.label, id), state);
            }
        }
        deliverPending(*job);
        return okReply();
    }
    // Control commands: the launcher's own user or root only.
    uid_t euid = relm_connection_get_euid(peer);
    if (euid != 0 && euid != ::geteuid()) return errorReply("not permitted");
    if (command == launch::kPostEvent) return postEvent(message);
    if (command == launch::kRunActivity) {
        const char* id = relm_dictionary_get_string(message, launch::kActivity);
        return id ? runActivity(id) : errorReply("no activity");
    }
    if (command == launch::kList) return list();
    return errorReply("unknown command");
}

// Several jobs can handle a stream, and each gets its own copy in its own queue. Success means
// queued, not received: a program that is down must first start and check in for the stream.
relm_object_t Launcher::postEvent(const relm_object_t& message) {
    const char* stream = relm_dictionary_get_string(message, launch::kStream);
    auto event = relm_dictionary_get_dictionary(message, launch::kEvent);
    if (!stream || !event) return errorReply("post-event needs a stream and an event dictionary");
    int delivered = 0;
    for (auto& job : jobs_) {
        const auto& streams = job.description.eventStreams;
        if (std::find(streams.begin(), streams.end(), stream) == streams.end()) continue;
        // Queued before scheduleLaunch(), because launch() looks for pending work when it decides
        // whether an on-demand program is needed.
        job.pendingEvents[stream].push_back(relm_copy(event));
        ++delivered;
        if (job.pid == 0)
            scheduleLaunch(job);
        else
            deliverPending(job);
    }
    if (!delivered) return errorReply(std::string("no program handles stream ") + stream);
    return okReply();
}

relm_object_t Launcher::runActivity(const std::string& key) {
    std::string id;
    Job* job = jobForActivity(key, &id);
    if (!job) return errorReply("no such activity");
    activityDue(activityKey(job->description.label, id));
    return okReply();
}

void Launcher::activityDue(const std::string& key) {
    std::string id;
    Job* job = jobForActivity(key, &id);
    if (!job) return;
    // Held as a set, so falling due twice before delivery gives one run. If the activity is
    // running now, the new run waits for it to finish.
    job->pendingRuns.insert(id);
    if (job->pid == 0)
        scheduleLaunch(*job);
    else
        deliverPending(*job);
}

void Launcher::deliverPending(Job& job) {
    if (!job.checkIn) return;
    // A program that has exited but is not reaped yet would lose what is sent to it: the work
    // stays queued for its next start.
    siginfo_t info{};
    // WNOWAIT leaves the exit for reapChildren() to collect. With WNOHANG, waitid also returns 0
    // when there is no exit yet, so si_pid, zeroed above, tells the two cases apart.
    if (job.pid && ::waitid(P_PID, id_t(job.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == job.pid)
        return;
    for (auto& [stream, queue] : job.pendingEvents) {
        // Events of a stream that is not checked in stay queued, in order, until it is.
        if (!job.streamsCheckedIn.count(stream)) continue;
        while (!queue.empty()) {
            auto m = relm_dictionary_create();
            relm_dictionary_set_string(m, launch::kLaunchEvent, launch::kStreamEvent);
            relm_dictionary_set_string(m, launch::kStream, stream.c_str());
            relm_dictionary_set_value(m, launch::kEvent, queue.front());
            queue.pop_front();
            relm_connection_send_message(job.checkIn, m);
        }
    }
    for (auto it = job.pendingRuns.begin(); it != job.pendingRuns.end();) {
        if (!job.activitiesCheckedIn.count(*it) || job.runningActivities.count(*it)) {
            ++it;
            continue;
        }
        auto m = relm_dictionary_create();
        relm_dictionary_set_string(m, launch::kLaunchEvent, launch::kActivityRun);
        relm_dictionary_set_string(m, launch::kActivity, it->c_str());
        relm_connection_send_message(job.checkIn, m);
        // Recorded before the erase, which makes the iterator invalid. The activity counts as
        // running until DONE or DEFER arrives, and an exit before that puts it back in
        // pendingRuns.
        job.runningActivities.insert(*it);
        it = job.pendingRuns.erase(it);
    }
}

relm_object_t Launcher::list() {
    auto jobs = relm_array_create();
    for (const auto& j : jobs_) {
        auto d = relm_dictionary_create();
        relm_dictionary_set_string(d, "label", j.description.label.c_str());
        relm_dictionary_set_int64(d, "pid", j.pid);
        relm_dictionary_set_int64(d, "attempts", int64_t(j.attempts));
        relm_dictionary_set_int64(d, "failures", j.failures);
        // The order of the tests matters: a job that has reached kFailedAfter shows as failed even
        // while its next try is scheduled.
        relm_dictionary_set_string(d, "state",
                                   j.pid                        ? "running"
                                   : j.failures >= kFailedAfter ? "failed"
                                   : j.startScheduled           ? "waiting"
                                                                : "idle");
        relm_dictionary_set_value(d, "services", strings(j.description.services));
        relm_dictionary_set_value(d, "streams", strings(j.description.eventStreams));
        std::vector<std::string> acts;
        for (const auto& [id, c] : j.description.activities) acts.push_back(id);
        for (const auto& [id, c] : j.runtimeActivities) acts.push_back(id);
        relm_dictionary_set_value(d, "activities", strings(acts));
        relm_array_append_value(jobs, d);
    }
    auto reply = okReply();
    relm_dictionary_set_value(reply, launch::kServices, jobs);
    return reply;
}
