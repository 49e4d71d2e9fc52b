// The listener that owns the playback interface's service name and hands every call to its
// delegate (held weakly). Calls of a peer run on that peer's connection queue. The two
// operations that redirect the configuration requests (setServerEnvironment:, setOverrideURL:)
// reach the delegate only from peers whose kPLVServerOverrideEntitlement is the boolean true;
// others are logged and dropped.
#pragma once

#include <memory>

#include "plavorainterfacekit/PlavoraInterfaceProtocol.h"
#include "relm/FKRelmListener.h"

class PlavoraInterfaceRelmListener {
  public:
    // initWithDelegate: adopts the launcher's socket of kPlavoraInterfaceServiceName (or binds
    // it) and starts serving. listener() is null when the service could not be opened.
    explicit PlavoraInterfaceRelmListener(std::weak_ptr<PlavoraInterfaceProtocol> delegate);
    ~PlavoraInterfaceRelmListener();

    const std::shared_ptr<FKRelmListener>& listener() const { return listener_; }

  private:
    class Delegate;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<FKRelmListener> listener_;
};
