// A small on-demand service for the launcher's process tests: it serves its listener, handles
// one event stream and one activity, and reports what it saw.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "TestServiceProtocol.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"

// Observations are gathered through note() into one process-wide list, which status() sends back
// with the pid. main records the inherited state first, then registers the stream and activity
// handlers, and resumes the listener last.
extern char** environ;

namespace {

std::mutex gMu;
std::vector<std::string> gSeen;

void note(const std::string& s) {
    std::lock_guard<std::mutex> lock(gMu);
    gSeen.push_back(s);
}

class Service final : public TestServiceProtocol {
  public:
    void status(std::function<void(int64_t, std::vector<std::string>)> reply) override {
        // Held across the reply, which gets a copy of the list; a reply that called note() on this
        // thread would deadlock, as the mutex is not recursive.
        std::lock_guard<std::mutex> lock(gMu);
        reply(::getpid(), gSeen);
    }
};

class Delegate final : public FKRelmListenerDelegate {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        c->setExportedInterface(
            FKRelmInterface::interfaceWithProtocol(TestServiceProtocol::protocol()));
        // Each connection gets its own Service, but all of them report the same shared list.
        c->setExportedObject(std::make_shared<Service>());
        c->resume();
        return true;
    }
};

// What the launcher handed over: every open descriptor and the name of every variable.
void noteInheritance() {
    DIR* dir = ::opendir("/proc/self/fd");
    // A failed opendir ends the loop at once. The scan's own descriptor is skipped because it was
    // not inherited.
    while (dirent* e = dir ? ::readdir(dir) : nullptr)
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir))
            note(std::string("fd:") + e->d_name);
    if (dir) ::closedir(dir);
    for (char** v = environ; *v; ++v) {
        std::string kv = *v;
        // Keeps the name only: "PATH=/bin" is noted as "env:PATH"; an entry without "=" is kept
        // whole.
        note("env:" + kv.substr(0, kv.find('=')));
    }
}

}  // namespace

int main() {
    // Runs before anything below can open descriptors that would look inherited.
    noteInheritance();
    auto queue = dispatch_queue_create("test.service", nullptr);
    relm_set_event_stream_handler("com.korvane.test.stream", queue, [](relm_object_t event) {
        const char* name = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
        note(std::string("event:") + (name ? name : "?"));
    });
    relm_activity_register(
        "com.korvane.test.activity", RELM_ACTIVITY_CHECK_IN, [](relm_activity_t activity) {
            note("activity:" + std::to_string(relm_activity_get_state(activity)));
        });
    auto listener = FKRelmListener::serviceListener();
    auto delegate = std::make_shared<Delegate>();
    listener->setDelegate(delegate);
    listener->resume();
}
