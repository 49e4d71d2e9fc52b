// The store-account facts of one home user: the account name and whether the user has a valid
// first-party music subscription (cached per account for 60 s; the status wait is bounded).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PVDAccountStore.h"
#include "fundra/FKUUID.h"

class PVDAccount {
  public:
    // Nothing, with an error log, when the identifier is absent.
    static std::shared_ptr<PVDAccount> initWithHomeUserIdentifier(std::optional<FKUUID> user);
    static std::shared_ptr<PVDAccount> initWithHomeIdentifier(std::optional<FKUUID> home);

    const std::optional<FKUUID>& homeUserIdentifier() const { return homeUserIdentifier_; }
    const std::optional<FKUUID>& homeIdentifier() const { return homeIdentifier_; }

    // The username of the home user's store account (empty without one).
    std::string MelvraAccountName() const;
    // Blocks for at most PVMelvraCloudSubscriptionStatusMaxTimeOut; a time-out counts as valid.
    bool hasValidSubscription() const;
    static std::optional<PVDStoreAccount> activeMelvraAccount();

    // Empties the process-wide subscription cache (tests).
    static void resetSubscriptionCacheForTesting();

  private:
    bool _accountHasLocalPlayableContent(const std::string& QXID) const;
    std::optional<FKUUID> homeUserIdentifier_;
    std::optional<FKUUID> homeIdentifier_;
};
