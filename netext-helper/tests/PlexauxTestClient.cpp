// A client of the daemon for the process tests: sends each typed-JSON message of its arguments
// on one connection to the service and prints each reply as typed JSON on a line of its own.
// A message written "noreply:<message>" is sent without waiting for a reply. A reply that does
// not come within ten seconds ends the client with status 3. The tests copy the client to
// several paths that the entitlement table grants different rights.
//
//   plexaux_test_client <service> '<message>' ['<message>' ...]
#include <cstdio>
#include <memory>
#include <string>

#include "relm/TypedJson.h"
#include "relm/relm.h"
#include "system/Clock.h"
#include "system/Dispatch.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <service> '<message>' ...\n", argv[0]);
        return 2;
    }
    dispatch_queue_t queue = dispatch_queue_create("plexaux test client", nullptr);
    relm_connection_t c = relm_connection_create_named_service(argv[1], queue, 0);
    if (!c) return 1;
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    const std::string noReply = "noreply:";
    for (int i = 2; i < argc; ++i) {
        std::string text = argv[i];
        bool wantsReply = text.compare(0, noReply.size(), noReply) != 0;
        if (!wantsReply) text.erase(0, noReply.size());
        std::string error;
        relm_object_t m = relm::parseTypedJson(text, &error);
        if (!m) {
            std::fprintf(stderr, "bad message: %s\n", error.c_str());
            return 2;
        }
        if (!wantsReply) {
            relm_connection_send_message(c, m);
            continue;
        }
        auto reply = std::make_shared<relm_object_t>();
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
        relm_connection_send_message_with_reply(c, m, queue, [reply, done](relm_object_t r) {
            *reply = r;
            dispatch_semaphore_signal(done);
        });
        if (dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)) != 0)
            return 3;
        std::printf("%s\n", relm::printTypedJson(*reply).c_str());
        std::fflush(stdout);
    }
    relm_connection_cancel(c);
    return 0;
}
