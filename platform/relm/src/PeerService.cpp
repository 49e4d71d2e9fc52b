/*
 * Accepts peers from a listener and passes their dictionary messages to one shared handler on a
 * given queue. Each peer is fully set up before it is resumed, and the listener is resumed last. A
 * non-dictionary event ends that peer.
 */
#include "relm/PeerService.h"

#include <memory>
#include <utility>

namespace relm {

void servePeers(const relm_connection_t& listener, const relm_queue_t& queue,
                PeerMessageHandler handle) {
    relm_connection_set_event_handler(
        listener, [queue, handle = std::move(handle)](relm_object_t event) {
            auto peer = relm_connection_from_object(event);
            // Listener events that are not connections are ignored.
            if (!peer) return;
            relm_connection_set_target_queue(peer, queue);
            // The handler holds its connection until the connection ends, then lets it go.
            auto held = std::make_shared<relm_connection_t>(peer);
            relm_connection_set_event_handler(peer, [held, handle](relm_object_t message) {
                // This local reference keeps the connection alive through the cancel and the
                // reset.
                relm_connection_t connection = *held;
                if (relm_get_type(message) != RELM_TYPE_DICTIONARY) {
                    if (connection) relm_connection_cancel(connection);
                    // Breaks the cycle between the connection and its own handler, without which
                    // neither would be freed.
                    held->reset();
                    return;
                }
                if (connection) handle(connection, message);
            });
            relm_connection_resume(peer);
        });
    relm_connection_resume(listener);
}

}  // namespace relm
