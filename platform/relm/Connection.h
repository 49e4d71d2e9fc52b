// A connection of the inter-process message service: a listener on a named service or an
// anonymous endpoint, a client of a named service, or the server side of one peer. The calls in
// relm.h drive it; this header only names the object so that it can travel as an event.
#pragma once

#include <memory>

#include "relm/Object.h"

namespace relm {

class ConnectionCore;
class Activity;

class Connection final : public Object {
  public:
    explicit Connection(std::shared_ptr<ConnectionCore> core);
    ~Connection() override;
    ConnectionCore& core() const { return *core_; }

  private:
    std::shared_ptr<ConnectionCore> core_;
};

}  // namespace relm
