// A listener's peers served on one queue: the shape of a small service that answers each message
// on its own, with no state per peer.
#pragma once

#include <functional>

#include "relm/relm.h"

namespace relm {

using PeerMessageHandler =
    std::function<void(const relm_connection_t& peer, const relm_object_t& message)>;

// Serves the peers that `listener` accepts on `queue`: every message dictionary goes to `handle`
// with the connection it came on. Each peer's connection is held until its end (its error event),
// then cancelled and let go. Resumes the listener.
void servePeers(const relm_connection_t& listener, const relm_queue_t& queue,
                PeerMessageHandler handle);

}  // namespace relm
