// The listener's delegate: every connection gets its own PRPrivgate; no right is asked.
#pragma once

#include "relm/FKRelmListener.h"

class ServiceDelegate : public FKRelmListenerDelegate {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>& listener,
                  const std::shared_ptr<FKRelmConnection>& newConnection) override;
};
