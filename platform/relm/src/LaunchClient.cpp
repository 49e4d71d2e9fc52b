// The program side of launch-event streams and background activities: check-ins with the
// launcher and delivery of what it sends.
#include <map>
#include <mutex>

#include "Internal.h"
#include "relm/FKBackgroundActivityScheduler.h"
#include "relm/LaunchProtocol.h"
#include "relm/relm.h"

namespace relm {

// Keeps a program's event streams and background activities registered with the launcher over one
// connection that is opened on demand. The public functions at the end build an Activity or a
// stream entry, store it in the process-wide client and send a message; events coming back are
// matched by name, and handlers run outside the client's lock. When the connection is interrupted,
// everything stored is checked in again. An activity starts in the check-in state, moves to run
// for each run event, and reports its result either when its handler returns or, after a continue,
// through a later state change.
class Activity {
  public:
    std::string identifier;
    relm_object_t criteria;
    std::function<void(relm_activity_t)> handler;
    // Guards state and shouldDefer. The three fields above are filled in before the activity is
    // registered and not changed afterwards, so they are read without it.
    std::mutex mu;
    long state = RELM_ACTIVITY_STATE_CHECK_IN;
    bool shouldDefer = false;
};

namespace {

class LaunchClient {
  public:
    // The connection's event handler captures this, so the client must outlive the connection.
    static LaunchClient& shared() {
        static Immortal<LaunchClient> client;
        return client.get();
    }

    // A null queue selects the default queue, and a second registration under the same name
    // replaces the first. The entry is stored before the check-in goes out, so an event that
    // answers it at once already finds its handler.
    void addStream(const std::string& name, relm_queue_t queue,
                   std::function<void(relm_object_t)> handler) {
        {
            // Released before send(), which locks mu_ again; std::mutex is not recursive.
            std::lock_guard<std::mutex> lock(mu_);
            streams_[name] = Stream{queue ? queue : defaultQueue(), std::move(handler)};
        }
        auto msg = relm_dictionary_create();
        relm_dictionary_set_string(msg, launch::kCommand, launch::kCheckInStream);
        relm_dictionary_set_string(msg, launch::kStream, name.c_str());
        send(msg);
    }

    void addActivity(std::shared_ptr<Activity> activity) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            activities_[activity->identifier] = activity;
        }
        // This first call shows the handler the check-in state. It is queued before the check-in
        // message is sent, on the same queue that the connection is given.
        dispatch_async(queue_, [activity] { activity->handler(activity); });
        checkIn(*activity);
    }

    // A run already under way is not stopped: handle() holds its own reference to the activity and
    // still reports the resulting state.
    void removeActivity(const std::string& identifier) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            activities_.erase(identifier);
        }
        auto msg = relm_dictionary_create();
        relm_dictionary_set_string(msg, launch::kCommand, launch::kUnregisterActivity);
        relm_dictionary_set_string(msg, launch::kActivity, identifier.c_str());
        send(msg);
    }

    // Takes the state as an argument because callers decide it under the activity's mutex and send
    // only after releasing it.
    void sendState(const Activity& a, long state) {
        auto msg = relm_dictionary_create();
        relm_dictionary_set_string(msg, launch::kCommand, launch::kActivityState);
        relm_dictionary_set_string(msg, launch::kActivity, a.identifier.c_str());
        relm_dictionary_set_int64(msg, launch::kState, state);
        send(msg);
    }

  private:
    struct Stream {
        relm_queue_t queue;
        std::function<void(relm_object_t)> handler;
    };

  public:
    LaunchClient() : queue_(dispatch_queue_create("com.korvane.relm.launch", nullptr)) {}

    // Serves both registration and reconnection. Without criteria the key is left out; otherwise a
    // copy goes into the message, so the two do not share a tree.
    void checkIn(const Activity& a) {
        auto msg = relm_dictionary_create();
        relm_dictionary_set_string(msg, launch::kCommand, launch::kCheckInActivity);
        relm_dictionary_set_string(msg, launch::kActivity, a.identifier.c_str());
        if (a.criteria) relm_dictionary_set_value(msg, launch::kCriteria, a.criteria->copy());
        send(msg);
    }

    // Creates the connection if there is none. The lock spans the whole setup, so two threads
    // sending at once cannot open two connections.
    void send(const relm_object_t& msg) {
        relm_connection_t c;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!connection_) {
                connection_ = relm_connection_create_named_service(launch::kServiceName, queue_, 0);
                // Installed before the resume below, so no event can arrive without a handler.
                relm_connection_set_event_handler(connection_,
                                                  [this](relm_object_t e) { handle(e); });
                relm_connection_resume(connection_);
            }
            // This reference keeps the connection alive for the send outside the lock, even if
            // handle() clears connection_ meanwhile.
            c = connection_;
        }
        relm_connection_send_message(c, msg);
    }

    void handle(const relm_object_t& event) {
        if (event == RELM_ERROR_CONNECTION_INTERRUPTED) {
            // The launcher restarted: check in again.
            std::vector<std::string> streams;
            std::vector<std::shared_ptr<Activity>> activities;
            {
                // Only names and references are gathered here; the messages follow after the
                // unlock because send() needs mu_.
                std::lock_guard<std::mutex> lock(mu_);
                for (auto& [name, s] : streams_) streams.push_back(name);
                for (auto& [id, a] : activities_) activities.push_back(a);
            }
            for (auto& name : streams) {
                auto msg = relm_dictionary_create();
                relm_dictionary_set_string(msg, launch::kCommand, launch::kCheckInStream);
                relm_dictionary_set_string(msg, launch::kStream, name.c_str());
                send(msg);
            }
            for (auto& a : activities) checkIn(*a);
            return;
        }
        if (relm_get_type(event) != RELM_TYPE_DICTIONARY) {
            // Dropping the reference makes the next send() open a new connection.
            if (event == RELM_ERROR_CONNECTION_INVALID) {
                std::lock_guard<std::mutex> lock(mu_);
                connection_ = nullptr;
            }
            return;
        }
        const char* kind = relm_dictionary_get_string(event, launch::kLaunchEvent);
        if (!kind) return;
        std::string k = kind;
        if (k == launch::kStreamEvent) {
            const char* name = relm_dictionary_get_string(event, launch::kStream);
            auto payload = relm_dictionary_get_dictionary(event, launch::kEvent);
            if (!name || !payload) return;
            Stream s;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = streams_.find(name);
                if (it == streams_.end()) return;
                // Copied so that the handler can run on its own queue without mu_, unaffected by a
                // later addStream() under the same name.
                s = it->second;
            }
            dispatch_async(s.queue, [s, payload] { s.handler(payload); });
        } else if (k == launch::kActivityRun || k == launch::kActivityShouldDefer) {
            const char* id = relm_dictionary_get_string(event, launch::kActivity);
            if (!id) return;
            std::shared_ptr<Activity> a;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = activities_.find(id);
                if (it == activities_.end()) return;
                a = it->second;
            }
            if (k == launch::kActivityShouldDefer) {
                // A request to defer only raises the flag; the handler learns of it by asking
                // relm_activity_should_defer().
                std::lock_guard<std::mutex> lock(a->mu);
                a->shouldDefer = true;
                return;
            }
            {
                std::lock_guard<std::mutex> lock(a->mu);
                a->state = RELM_ACTIVITY_STATE_RUN;
                // A request left over from an earlier run must not count against this one.
                a->shouldDefer = false;
            }
            // Called without the activity's mutex, since the handler may call
            // relm_activity_set_state(), which locks it.
            a->handler(a);
            long state;
            {
                std::lock_guard<std::mutex> lock(a->mu);
                // A handler that set no state is taken to have finished. If it chose continue,
                // that is what gets sent now, and the final state follows from
                // relm_activity_set_state().
                if (a->state == RELM_ACTIVITY_STATE_RUN) a->state = RELM_ACTIVITY_STATE_DONE;
                state = a->state;
            }
            sendState(*a, state);
        }
    }

    // Guards connection_ and both maps. It is never held together with an activity's mutex, which
    // rules out a lock-order deadlock between them.
    std::mutex mu_;
    relm_queue_t queue_;
    relm_connection_t connection_;
    std::map<std::string, Stream> streams_;
    std::map<std::string, std::shared_ptr<Activity>> activities_;
};

}  // namespace
}  // namespace relm

void relm_set_event_stream_handler(const char* stream, relm_queue_t queue,
                                   std::function<void(relm_object_t)> handler) {
    if (!stream || !handler) return;
    relm::LaunchClient::shared().addStream(stream, std::move(queue), std::move(handler));
}

// Every call returns the same object, so it can be recognized by pointer; an ordinary empty
// dictionary is not mistaken for it.
relm_object_t relm_activity_check_in_criteria() {
    static relm::Immortal<relm_object_t> criteria(relm::Object::makeDictionary());
    return criteria.get();
}

// The criteria are copied, so later changes by the caller have no effect here. A null identifier
// or empty handler is silently ignored.
void relm_activity_register(const char* identifier, relm_object_t criteria,
                            std::function<void(relm_activity_t)> handler) {
    if (!identifier || !handler) return;
    auto a = std::make_shared<relm::Activity>();
    a->identifier = identifier;
    // The check-in criteria mean: take those of the launch description.
    if (criteria && criteria != RELM_ACTIVITY_CHECK_IN) a->criteria = criteria->copy();
    a->handler = std::move(handler);
    relm::LaunchClient::shared().addActivity(a);
}

void relm_activity_unregister(const char* identifier) {
    if (!identifier) return;
    relm::LaunchClient::shared().removeActivity(identifier);
}

relm_activity_state_t relm_activity_get_state(const relm_activity_t& a) {
    if (!a) return RELM_ACTIVITY_STATE_DONE;
    std::lock_guard<std::mutex> lock(a->mu);
    return a->state;
}

// Accepts only run or continue as the current state, and only continue, defer or done as the new
// one. For example, run to continue returns true and leaves the report to handle(); a later
// continue to done sends the message from here; another done after that returns false.
bool relm_activity_set_state(const relm_activity_t& a, relm_activity_state_t state) {
    if (!a) return false;
    bool notify;
    {
        std::lock_guard<std::mutex> lock(a->mu);
        bool running =
            a->state == RELM_ACTIVITY_STATE_RUN || a->state == RELM_ACTIVITY_STATE_CONTINUE;
        bool target = state == RELM_ACTIVITY_STATE_CONTINUE || state == RELM_ACTIVITY_STATE_DEFER ||
                      state == RELM_ACTIVITY_STATE_DONE;
        if (!running || !target) return false;
        // Must be read before the next line overwrites the old state.
        notify = a->state == RELM_ACTIVITY_STATE_CONTINUE;  // the run handler has returned
        a->state = state;
    }
    if (notify) relm::LaunchClient::shared().sendState(*a, state);
    return true;
}

bool relm_activity_should_defer(const relm_activity_t& a) {
    if (!a) return false;
    std::lock_guard<std::mutex> lock(a->mu);
    return a->shouldDefer;
}

// Null means either no activity or one registered without criteria of its own; otherwise the
// caller gets an independent copy.
relm_object_t relm_activity_copy_criteria(const relm_activity_t& a) {
    return a && a->criteria ? a->criteria->copy() : nullptr;
}

// The pointer refers to the activity's own string and is valid only while the activity lives.
const char* relm_activity_get_identifier(const relm_activity_t& a) {
    return a ? a->identifier.c_str() : nullptr;
}
