// Brings the daemon's stored data to the current version after an update. A narrow interface
// until the request interface is built: it answers at once, with no error.
#pragma once

#include <functional>

#include "fundra/FKError.h"

class PVDMigrator {
  public:
    // performMigrationIfNeeded:
    virtual ~PVDMigrator() = default;
    virtual void performMigrationIfNeeded(std::function<void(FKErrorPtr error)> completion);
};
