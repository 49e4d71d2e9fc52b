// A raw-message service for the launcher's process tests: it answers every request with whether
// the connection holds the right "com.korvane.test.right".
#include <cstdlib>

#include "relm/relm.h"
#include "system/Dispatch.h"

int main() {
    const char* name = std::getenv("RELM_SERVICE_NAME");
    // Exit status 2 means no service name was given, which sets it apart from 1, a listener that
    // could not be created.
    if (!name) return 2;
    auto queue = dispatch_queue_create("test.rights", nullptr);
    auto listener = relm_connection_create_named_service(name, queue, RELM_CONNECTION_LISTENER);
    if (!listener) return 1;
    relm_connection_set_event_handler(listener, [queue](relm_object_t event) {
        auto peer = relm_connection_from_object(event);
        if (!peer) return;
        relm_connection_set_target_queue(peer, queue);
        // The peer holds this handler, so a strong pointer captured in it would form a cycle and
        // keep the connection alive for good.
        std::weak_ptr<relm::Connection> weak = peer;
        relm_connection_set_event_handler(peer, [weak](relm_object_t message) {
            auto p = weak.lock();
            auto reply = relm_dictionary_create_reply(message);
            if (!p || !reply) return;
            auto right = relm_connection_copy_entitlement_value(p, "com.korvane.test.right");
            // Granted only when the right is present, is a bool and is true: a missing value or
            // one of another type, such as the string "true", answers false instead of leaving the
            // request unanswered.
            relm_dictionary_set_bool(
                reply, "granted",
                right && relm_get_type(right) == RELM_TYPE_BOOL && relm_bool_get_value(right));
            relm_connection_send_message(p, reply);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    dispatch_main();
}
