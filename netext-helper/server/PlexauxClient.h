// The record of one connection bound to a handler.
#pragma once

#include <cstdint>
#include <memory>

#include "PlexauxDelegate.h"
#include "relm/relm.h"

class PlexauxClient {
  public:
    PlexauxClient(relm_connection_t connection, std::shared_ptr<PlexauxDelegate> delegate,
                  int32_t classID);

    int32_t classID() const { return classID_; }
    // (peer pid << 5) + class id, XOR-ed with the record's address. Equality stays identity.
    uint64_t hash() const { return hash_; }
    const relm_connection_t& connection() const { return connection_; }
    const std::shared_ptr<PlexauxDelegate>& delegate() const { return delegate_; }

  private:
    int32_t classID_;
    uint64_t hash_;
    relm_connection_t connection_;
    std::shared_ptr<PlexauxDelegate> delegate_;
};

struct PlexauxClientHash {
    size_t operator()(const std::shared_ptr<PlexauxClient>& c) const {
        return c ? size_t(c->hash()) : 0;
    }
};
