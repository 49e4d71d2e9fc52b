// A client of the daemon for the process tests: sends each typed-JSON message of its arguments
// on one connection to the service and prints each reply as typed JSON on a line of its own.
// The tests copy it to several paths that the entitlement table grants different rights.
//
//   plexaux_test_client <service> '<message>' ['<message>' ...]
#include <cstdio>
#include <string>

#include "relm/TypedJson.h"
#include "relm/relm.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <service> '<message>' ...\n", argv[0]);
        return 2;
    }
    relm_connection_t c = relm_connection_create_named_service(argv[1], nullptr, 0);
    if (!c) return 1;
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    for (int i = 2; i < argc; ++i) {
        std::string error;
        relm_object_t m = relm::parseTypedJson(argv[i], &error);
        if (!m) {
            std::fprintf(stderr, "bad message: %s\n", error.c_str());
            return 2;
        }
        relm_object_t reply = relm_connection_send_message_with_reply_sync(c, m);
        std::printf("%s\n", relm::printTypedJson(reply).c_str());
        std::fflush(stdout);
    }
    relm_connection_cancel(c);
    return 0;
}
