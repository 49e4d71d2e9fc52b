/*
 * Builds a connection's record and computes its hash once.
 */
#include "PlexauxClient.h"

PlexauxClient::PlexauxClient(relm_connection_t connection,
                             std::shared_ptr<PlexauxDelegate> delegate, int32_t classID)
    : classID_(classID), connection_(std::move(connection)), delegate_(std::move(delegate)) {
    uint64_t pid = uint64_t(int64_t(connection_ ? relm_connection_get_pid(connection_) : 0));
    uint64_t identity = uint64_t(reinterpret_cast<uintptr_t>(this));
    // Pid 100 with class 6 gives 3200 + 6 = 3206 before the XOR.
    hash_ = ((pid << 5) + uint64_t(int64_t(classID_))) ^ identity;
}
