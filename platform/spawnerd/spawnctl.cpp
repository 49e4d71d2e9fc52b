// spawnctl: control of the launcher of the device root.
//   spawnctl list
//   spawnctl post <stream> <event-name> [<typed JSON dictionary of further keys>]
//   spawnctl run <activity>          (or <label>/<activity>)
#include <cstdio>
#include <cstring>
#include <string>

#include "relm/LaunchProtocol.h"
#include "relm/TypedJson.h"
#include "relm/relm.h"

namespace launch = relm::launch;

namespace {

// Returns the exit status for a wrong command line, so that main() can return it directly; a
// launcher that refuses or cannot be reached gives 1 instead.
int usage() {
    std::fprintf(stderr,
                 "usage: spawnctl list\n"
                 "       spawnctl post <stream> <event-name> [<JSON dictionary>]\n"
                 "       spawnctl run <activity>\n");
    return 2;
}

// Opens a connection for this one request and blocks until something comes back. That need not be
// a dictionary, so main() checks the type before it reads any key.
relm_object_t send(const relm_object_t& message) {
    auto c = relm_connection_create_named_service(launch::kServiceName, nullptr, 0);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    auto reply = relm_connection_send_message_with_reply_sync(c, message);
    relm_connection_cancel(c);
    return reply;
}

}  // namespace

// Builds one request from the arguments, sends it, and prints a result only for list; post and run
// are silent on success. Each form is matched with its exact argument count, so "list x" falls
// through to the usage text.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    auto m = relm_dictionary_create();
    if (cmd == "list" && argc == 2) {
        relm_dictionary_set_string(m, launch::kCommand, launch::kList);
    } else if (cmd == "post" && (argc == 4 || argc == 5)) {
        relm_object_t event = relm_dictionary_create();
        if (argc == 5) {
            std::string error;
            event = relm::parseTypedJson(argv[4], &error);
            // Checked before anything is sent. JSON of another type, such as an array, is refused
            // too; error may then be empty, in which case the message ends without the colon.
            if (!event || relm_get_type(event) != RELM_TYPE_DICTIONARY) {
                std::fprintf(stderr, "spawnctl: the event must be a JSON dictionary%s%s\n",
                             error.empty() ? "" : ": ", error.c_str());
                return 2;
            }
        }
        // Set after parsing, so the name from the command line replaces one given in the JSON.
        relm_dictionary_set_string(event, RELM_EVENT_KEY_NAME, argv[3]);
        relm_dictionary_set_string(m, launch::kCommand, launch::kPostEvent);
        relm_dictionary_set_string(m, launch::kStream, argv[2]);
        relm_dictionary_set_value(m, launch::kEvent, event);
    } else if (cmd == "run" && argc == 3) {
        relm_dictionary_set_string(m, launch::kCommand, launch::kRunActivity);
        relm_dictionary_set_string(m, launch::kActivity, argv[2]);
    } else {
        return usage();
    }
    auto reply = send(m);
    if (relm_get_type(reply) != RELM_TYPE_DICTIONARY) {
        std::fprintf(stderr, "spawnctl: the launcher is not running\n");
        return 1;
    }
    // A dictionary can still carry a refusal, whose text is shown as the launcher worded it.
    if (const char* e = relm_dictionary_get_string(reply, launch::kError)) {
        std::fprintf(stderr, "spawnctl: %s\n", e);
        return 1;
    }
    if (cmd == "list") {
        std::printf("%-40s %8s %-8s %s\n", "LABEL", "PID", "STATE",
                    "SERVICES / STREAMS / ACTIVITIES");
        relm_array_apply(relm_dictionary_get_array(reply, launch::kServices),
                         [](size_t, const relm_object_t& j) {
                             // Joins the strings under one key with commas, or gives "-" when
                             // there are none. The comma goes before each element but the one at
                             // index 0, so a and b print as a,b.
                             auto join = [&](const char* key) {
                                 std::string out;
                                 relm_array_apply(relm_dictionary_get_array(j, key),
                                                  [&](size_t i, const relm_object_t& s) {
                                                      out += (i ? "," : "") + s->stringValue();
                                                      return true;
                                                  });
                                 return out.empty() ? std::string("-") : out;
                             };
                             // A pid of 0 means that no process runs for the job, and is printed
                             // as "-".
                             int64_t pid = relm_dictionary_get_int64(j, "pid");
                             const char* state = relm_dictionary_get_string(j, "state");
                             std::printf("%-40s %8s %-8s %s / %s / %s\n",
                                         relm_dictionary_get_string(j, "label"),
                                         pid ? std::to_string(pid).c_str() : "-",
                                         state ? state : "-", join("services").c_str(),
                                         join("streams").c_str(), join("activities").c_str());
                             return true;
                         });
    }
    return 0;
}
