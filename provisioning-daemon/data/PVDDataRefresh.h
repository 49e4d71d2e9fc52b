// One refresh run of the service records. A narrow interface until the refresh engine lands:
// the run answers at once with success, and is recorded in the data controller's journal.
#pragma once

#include <functional>
#include <memory>

#include "PVDDataRefreshReason.h"
#include "fundra/FKError.h"

class PVDDataRefresh {
  public:
    // initWithReason:withDelay:
    static std::shared_ptr<PVDDataRefresh> initWithReason(PVDDataRefreshReason reason,
                                                          double delay);
    PVDDataRefreshReason reason() const { return reason_; }
    double delay() const { return delay_; }
    // performRefreshWithCompletion:
    void performRefreshWithCompletion(
        std::function<void(bool success, FKErrorPtr error)> completion);

    PVDDataRefresh(PVDDataRefreshReason reason, double delay) : reason_(reason), delay_(delay) {}

  private:
    PVDDataRefreshReason reason_;
    double delay_;
};
