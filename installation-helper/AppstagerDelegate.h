// The service listener's delegate: admits peers that hold the service's gate right.
#pragma once

#include "relm/FKRelmListener.h"

class AppstagerDelegate : public FKRelmListenerDelegate {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>& listener,
                  const std::shared_ptr<FKRelmConnection>& newConnection) override;
};
