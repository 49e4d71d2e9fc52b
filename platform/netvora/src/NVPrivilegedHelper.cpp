/*
 * Runs the helper's work on a queue supplied by the daemon. Starting stores the queue; a later
 * event is dispatched to it, logged there and recorded by stream name. One process-wide struct
 * holds the queue and the names behind a mutex, and the testing functions read or clear that
 * struct.
 */
#include "netvora/NVPrivilegedHelper.h"

#include <mutex>
#include <string>
#include <vector>

#include "fundra/FKProcessShared.h"
#include "netvora/NVPrivilegedHelperTesting.h"
#include "system/Log.h"

namespace {

struct Helper {
    std::mutex mu;
    dispatch_queue_t queue;
    std::vector<std::string> handled;
};

Helper& helper() {
    static FKNoDestroy<Helper> h;  // used by queue workers until the process ends
    return h.get();
}

const os_log_t& helperLog() {
    static const os_log_t log = os_log_create("com.korvane.netvora", "privileged-helper");
    return log;
}

}  // namespace

void NVPrivilegedHelperStart(dispatch_queue_t queue) {
    if (!queue) return;
    Helper& h = helper();
    std::lock_guard<std::mutex> lock(h.mu);
    // The first queue stays for good; a second start neither replaces it nor logs again.
    if (h.queue) return;
    h.queue = std::move(queue);
    dispatch_async(h.queue, [] { os_log_debug(helperLog(), "Privileged helper started"); });
}

void NVPrivilegedHelperHandleEvent(relm_object_t event, const char* streamName) {
    Helper& h = helper();
    // Copied under the lock and used after its release, so dispatching never happens with the
    // mutex held.
    dispatch_queue_t queue;
    {
        std::lock_guard<std::mutex> lock(h.mu);
        queue = h.queue;
    }
    if (!queue) return;
    // The caller's characters need not outlive this call, so the block gets its own copy; a null
    // name becomes an empty one.
    std::string stream = streamName ? streamName : "";
    dispatch_async(queue, [event = std::move(event), stream] {
        bool isDictionary = relm_get_type(event) == RELM_TYPE_DICTIONARY;
        // Only a dictionary is asked for a name. An error event is logged as "(none)" and its
        // stream is still recorded.
        const char* name =
            isDictionary ? relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME) : nullptr;
        os_log_debug(helperLog(), "Launch event %{public}s on stream %{public}s",
                     name ? name : "(none)", stream.c_str());
        Helper& h = helper();
        std::lock_guard<std::mutex> lock(h.mu);
        h.handled.push_back(stream);
    });
}

bool NVPrivilegedHelperTestingIsStarted() {
    Helper& h = helper();
    std::lock_guard<std::mutex> lock(h.mu);
    return h.queue != nullptr;
}

std::vector<std::string> NVPrivilegedHelperTestingHandledStreams() {
    Helper& h = helper();
    std::lock_guard<std::mutex> lock(h.mu);
    return h.handled;
}

void NVPrivilegedHelperTestingForgetHandledStreams() {
    Helper& h = helper();
    std::lock_guard<std::mutex> lock(h.mu);
    h.handled.clear();
}

void NVPrivilegedHelperTestingDrain() {
    // The lock must be released before the wait, since pending blocks take it to record their
    // stream.
    dispatch_queue_t queue;
    {
        Helper& h = helper();
        std::lock_guard<std::mutex> lock(h.mu);
        queue = h.queue;
    }
    // On a serial queue the empty block runs after everything queued earlier. Calling this from
    // that queue would deadlock.
    if (queue) dispatch_sync(queue, [] {});
}
