/*
 * Compares the stored version with the current one and, when they differ, either just stamps the
 * version after an erase install or runs the migration first. The step picks one home user from
 * the active account and sets that user on the accessory, blocking the calling thread until the
 * answer or a time-out. Owner and accessory are read once from the home manager and kept in
 * members, which the step then uses, so they must be set before it runs.
 */
#include "PVDMigrator.h"

#include <errno.h>

#include "PVDAccount.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDLogFacility.h"
#include "domvar/DVAccessory.h"
#include "domvar/DVHome.h"
#include "domvar/DVUser.h"
#include "provisa/PVDeviceInfo.h"
#include "shiftra/SFUserDataDisposition.h"
#include "system/Dispatch.h"

// Code 1 in this domain means that the accessory refused the update or did not answer; the cause
// is under FKUnderlyingErrorKey.
const char* const PVDMigratorErrorDomain = "com.korvane.provisa.migration";

uint64_t PVDMigrator::currentVersion() const {
    FKValue v = PVDDefaultsManager::sharedManager()->objectForDefault(kMigratorVersionDefaultsKey);
    // The number may be stored as unsigned or signed, so both forms are tried: a signed 1 still
    // counts as 1. The test for >= 0 keeps a negative value from turning into a huge unsigned
    // version.
    if (auto u = v.asUInt64()) return *u;
    if (auto i = v.asInt64(); i && *i >= 0) return uint64_t(*i);
    return 0;
}

void PVDMigrator::setCurrentVersion(uint64_t version) {
    os_log(PVDLogFacility(), "Setting version to %lu", static_cast<unsigned long>(version));
    PVDDefaultsManager::sharedManager()->setObject(
        FKValue(static_cast<unsigned long long>(version)), kMigratorVersionDefaultsKey);
}

// Returns a copy of the pointer, so the accessory stays alive for the caller after the lock is
// released. The owner has its own accessors, so reading both is two separate locks and not one
// snapshot.
std::shared_ptr<DVAccessory> PVDMigrator::device() const {
    std::lock_guard<std::mutex> lock(mu_);
    return device_;
}
void PVDMigrator::setDevice(std::shared_ptr<DVAccessory> device) {
    std::lock_guard<std::mutex> lock(mu_);
    device_ = std::move(device);
}
std::optional<FKUUID> PVDMigrator::ownerUUID() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ownerUUID_;
}
void PVDMigrator::setOwnerUUID(std::optional<FKUUID> owner) {
    std::lock_guard<std::mutex> lock(mu_);
    ownerUUID_ = owner;
}

void PVDMigrator::performMigrationIfNeeded(std::function<void(FKErrorPtr)> completion) {
    const uint64_t version = currentVersion();
    FKErrorPtr error;
    if (version == kCurrentVersion) {
        os_log(PVDLogFacility(), "Version is current");
    } else if (SFGetUserDataDisposition() & kSFUserDataDispositionEraseInstall) {
        os_log(PVDLogFacility(), "Detected erase install, skipping migration");
        setCurrentVersion(kCurrentVersion);
    } else {
        os_log(PVDLogFacility(), "Migrating (from version %ld to %ld)", long(version),
               long(kCurrentVersion));
        auto homeManager = PVDHomeManager::sharedManager();
        // Both must be stored before the step below, which reads them back through ownerUUID() and
        // device().
        setOwnerUUID(homeManager->homeOwnerUniqueIdentifier());
        setDevice(homeManager->currentAccessory());
        if (version == 0) error = migrateDefaultAccountToPrimaryUser();
        // A failed step is reported once and not repeated.
        setCurrentVersion(kCurrentVersion);
    }
    // Runs on the calling thread before this method returns, and after the version is stored, so
    // the callback already sees the new version. An empty completion is allowed.
    if (completion) completion(error);
}

FKErrorPtr PVDMigrator::migrateDefaultAccountToPrimaryUser() {
    if (PVDeviceInfo::isDeviceVelmora()) return nullptr;
    auto account = PVDAccount::activeMelvraAccount();
    // Stays empty when there is no active account, which leads to the same automatic choice as an
    // account with no users.
    std::optional<std::vector<FKUUID>> users;
    if (account) users = account->homeUserIdentifiers;
    auto primary = primaryUserWithHomeUsersForActiveAccount(users, ownerUUID());
    FKErrorPtr error = setPrimaryUserIdentifier(primary);
    if (error) os_log_error(PVDLogFacility(), "Setting primary user failed: %@", error);
    return error;
}

// A single user wins whoever the owner is. For users A and B with owner B the result is B; with
// owner C, or no known owner, it is A, the first in the list. An empty result means automatic
// selection.
std::optional<FKUUID> PVDMigrator::primaryUserWithHomeUsersForActiveAccount(
    const std::optional<std::vector<FKUUID>>& homeUsers, const std::optional<FKUUID>& owner) {
    if (!homeUsers || homeUsers->empty()) {
        os_log(PVDLogFacility(),
               "No home users found for default account, set primary user to automatic");
        return std::nullopt;
    }
    if (homeUsers->size() == 1) {
        os_log(PVDLogFacility(),
               "Found single home user for default account, make them the primary user");
        return homeUsers->front();
    }
    if (owner) {
        for (const auto& u : *homeUsers) {
            if (u == *owner) {
                os_log(PVDLogFacility(),
                       "Found multiple users including home owner, set primary user to owner, "
                       "%{private}@",
                       u);
                return u;
            }
        }
    }
    os_log(PVDLogFacility(), "Found multiple users excluding home owner, set primary user to one");
    return homeUsers->front();
}

FKErrorPtr PVDMigrator::setPrimaryUserIdentifier(const std::optional<FKUUID>& identifier) {
    auto accessory = device();
    std::shared_ptr<DVUser> user;
    if (identifier) {
        auto home = accessory ? accessory->home() : nullptr;
        if (home) user = home->userWithIdentifier(*identifier);
        if (!user)
            os_log_error(PVDLogFacility(), "Failed to find DVUser for identifier %{private}@",
                         *identifier);
    } else {
        os_log(PVDLogFacility(), "No primary user identifier passed");
    }
    // The type and the ID sent below go together: a user found in the home gives 1 with that
    // user's ID, while no identifier, or one the home does not know, gives 0 with no ID.
    const int64_t selectionType = user ? 1 : 0;
    os_log(PVDLogFacility(), "Setting primary user selection type : %ld", long(selectionType));
    if (!accessory) {
        os_log_error(PVDLogFacility(), "Failed to update primary user, Nil Accessory");
        return nullptr;
    }
    os_log(PVDLogFacility(), "Setting primary user to %{private}@", identifier);

    // The answer comes on the home framework's queue; the wait is bounded.
    struct Answer {
        std::mutex mu;
        bool answered = false;
        FKErrorPtr error;
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
    };
    // Shared with the callback, because after a time-out this method returns while the callback
    // may still come and use the mutex and semaphore.
    auto answer = std::make_shared<Answer>();
    std::optional<FKUUID> userID;
    if (user) userID = user->uniqueIdentifier();
    accessory->updatePreferredMediaUser(userID, selectionType, [answer](FKErrorPtr error) {
        std::lock_guard<std::mutex> lock(answer->mu);
        // Only the first outcome counts: a repeated answer, or one after the time-out, must not
        // change the error already taken.
        if (answer->answered) return;
        answer->answered = true;
        answer->error = std::move(error);
        dispatch_semaphore_signal(answer->done);
    });
    // dispatch_semaphore_wait returns 0 when signalled and non-zero on time-out. The default of 10
    // seconds becomes 10,000,000,000 nanoseconds.
    const bool inTime =
        dispatch_semaphore_wait(
            answer->done,
            dispatch_time(DISPATCH_TIME_NOW, int64_t(accessoryWaitSeconds_ * NSEC_PER_SEC))) == 0;
    FKErrorPtr accessoryError;
    {
        std::lock_guard<std::mutex> lock(answer->mu);
        // An answer can slip in between the end of the wait and this lock. Checking answered again
        // keeps that real result instead of replacing it with a time-out.
        if (!inTime && !answer->answered) {
            // A late answer finds the step already over.
            answer->answered = true;
            answer->error = FKError::posix(ETIMEDOUT, "The accessory did not answer in time");
        }
        accessoryError = answer->error;
    }
    if (accessoryError)
        return FKError::errorWithDomain(
            PVDMigratorErrorDomain, 1,
            {{FKUnderlyingErrorKey, FKValue(FKObjectPtr(accessoryError))}});
    // Reached only once the accessory has accepted the change, so a refused or timed-out update is
    // not passed on to the home manager.
    PVDHomeManager::sharedManager()->updatePrimaryUserOnDevice(accessory);
    return nullptr;
}
