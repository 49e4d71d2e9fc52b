// The running process's own code-signing facts: its entitlement values, as the device's
// entitlement table (relm/EntitlementTable.h) gives them for the process's executable.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class GvdTask final {
  public:
    explicit GvdTask(std::string executable) : executable_(std::move(executable)) {}
    // The executable whose table entry holds the task's entitlements.
    const std::string& executable() const { return executable_; }

  private:
    std::string executable_;
};
using GvdTaskRef = std::shared_ptr<const GvdTask>;

// The task of the calling process; null when its executable cannot be read.
GvdTaskRef GvdTaskCreateFromSelf();
// The value of `entitlement` for the task; nothing when the task holds none. *error is set when
// the entitlements cannot be read at all (no task, or a refused table).
FKValue GvdTaskCopyValueForEntitlement(const GvdTaskRef& task, const std::string& entitlement,
                                       FKErrorPtr* error);
