// Brings the daemon's stored data to the current version once, at the end of start-up. The one
// step (from version 0 to 1, not on a set-top box) makes the home user who owns the device's
// active store account the preferred media user of the device's accessory. The version lives
// under "version" of the daemon's active defaults suite.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

class DVAccessory;

extern const char* const PVDMigratorErrorDomain;  // "com.korvane.provisa.migration"

class PVDMigrator {
  public:
    // The stored version the migration brings the data to.
    static constexpr uint64_t kCurrentVersion = 1;
    // How long the step waits for the accessory's answer; a time-out fails the step with error
    // 1 and a time-out error beneath.
    static constexpr double kAccessoryWaitSeconds = 10;

    virtual ~PVDMigrator() = default;

    // A missing value, or one that is not an unsigned number, counts as 0.
    uint64_t currentVersion() const;
    void setCurrentVersion(uint64_t version);
    bool isVersionCurrent() const { return currentVersion() == kCurrentVersion; }

    // Runs the migration if needed; the completion runs exactly once. The version advances
    // whatever the step's outcome. Must not run on the home framework's callback queue.
    virtual void performMigrationIfNeeded(std::function<void(FKErrorPtr error)> completion);

    FKErrorPtr migrateDefaultAccountToPrimaryUser();
    std::optional<FKUUID> primaryUserWithHomeUsersForActiveAccount(
        const std::optional<std::vector<FKUUID>>& homeUsers, const std::optional<FKUUID>& owner);
    FKErrorPtr setPrimaryUserIdentifier(const std::optional<FKUUID>& identifier);

    std::shared_ptr<DVAccessory> device() const;
    void setDevice(std::shared_ptr<DVAccessory> device);
    std::optional<FKUUID> ownerUUID() const;
    void setOwnerUUID(std::optional<FKUUID> owner);

    // The wait for the accessory (tests shorten it).
    void setAccessoryWaitSeconds(double seconds) { accessoryWaitSeconds_ = seconds; }

  private:
    mutable std::mutex mu_;
    std::shared_ptr<DVAccessory> device_;
    std::optional<FKUUID> ownerUUID_;
    double accessoryWaitSeconds_ = kAccessoryWaitSeconds;
};
