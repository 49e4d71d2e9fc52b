/*
 * Answers account questions for one home user by first mapping the user to a store account through
 * PVDAccountStore::shared(). The subscription check then tries a process-wide cache, and on a miss
 * starts an asynchronous status request and blocks on a semaphore until the handler signals or the
 * time runs out. Caller and handler share a small lookup object under a mutex, and the outcome is
 * cached under the account's QXID.
 */
#include "PVDAccount.h"

#include <atomic>
#include <mutex>

#include "PVDExpireCache.h"
#include "PVDLogFacility.h"
#include "PVDSignpostFacility.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// One cache serves every PVDAccount in the process. Entries are keyed by QXID, so two home users
// with the same store account share one result.
PVDExpireCache& subscriptionCache() {
    static PVDExpireCache* cache = nullptr;
    static std::once_flag once;
    // Never destroyed: a status handler may still run while the process exits.
    std::call_once(once, [] { cache = new PVDExpireCache(60); });
    return *cache;
}

// What the status handler and the waiting caller share; the caller reads it once the handler
// signalled or the wait ended, and a late handler finds the request already answered.
struct SubscriptionLookup {
    std::mutex mu;
    // Starts as true, so a wait that ends without an answer yields true.
    bool valid = true;
    // Set by the waiting caller, not by the handler: it marks that the caller has taken its value
    // and that later writes no longer count.
    bool answered = false;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
};

}  // namespace

std::shared_ptr<PVDAccount> PVDAccount::initWithHomeUserIdentifier(std::optional<FKUUID> user) {
    if (!user) {
        os_log_error(PVDLogFacility(), "Nil homeUserIdentifier provided");
        return nullptr;
    }
    auto a = std::make_shared<PVDAccount>();
    a->homeUserIdentifier_ = user;
    return a;
}

// An object made this way has no home user, so MelvraAccountName() returns an empty string and
// hasValidSubscription() returns false.
std::shared_ptr<PVDAccount> PVDAccount::initWithHomeIdentifier(std::optional<FKUUID> home) {
    if (!home) {
        os_log_error(PVDLogFacility(), "Nil homeIdentifier provided");
        return nullptr;
    }
    auto a = std::make_shared<PVDAccount>();
    a->homeIdentifier_ = home;
    return a;
}

std::string PVDAccount::MelvraAccountName() const {
    if (!homeUserIdentifier_) return {};
    auto account = PVDAccountStore::shared()->accountWithHomeUserIdentifier(*homeUserIdentifier_);
    std::string name = account ? account->username : std::string();
    os_log(PVDLogFacility(), "User Active Melvra Account: %@", name);
    return name;
}

std::optional<PVDStoreAccount> PVDAccount::activeMelvraAccount() {
    return PVDAccountStore::shared()->activeAccount();
}

bool PVDAccount::_accountHasLocalPlayableContent(const std::string& QXID) const {
    return PVDAccountStore::shared()->accountHasLocalPlayableContent(QXID);
}

bool PVDAccount::hasValidSubscription() const {
    PVDExpireCache& cache = subscriptionCache();
    auto store = PVDAccountStore::shared();
    std::optional<PVDStoreAccount> account;
    if (homeUserIdentifier_) account = store->accountWithHomeUserIdentifier(*homeUserIdentifier_);
    // Also reached when the object has no home user. This false is not cached, so the next call
    // looks the account up again.
    if (!account) {
        os_log_error(PVDLogFacility(),
                     "Failed to fetch Melvra Account associated with user %{private}@",
                     homeUserIdentifier_ ? homeUserIdentifier_->UUIDString() : std::string());
        return false;
    }
    const std::string key = account->QXID;
    // Tests whether a bool is stored, not its value, so a cached false is returned as well and
    // starts no new request.
    if (FKValue cached = cache.objectForKey(key); cached.asBool()) return *cached.asBool();

    os_log(PVDLogFacility(), "UserAccount %{private}@ with QXID %{private}@", account->username,
           key);
    os_log(PVDLogFacility(), "UserIdentity %{private}@", key);
    os_signpost_id_t id = PVDGenerateSignpostID();
    os_signpost_interval_begin(PVDSignpostFacility(), id, "CheckSubscriptionStatus");
    auto lookup = std::make_shared<SubscriptionLookup>();
    // This call's frame is the lasting owner of the lookup. Once it has returned, a late handler
    // can't lock the weak pointer and leaves without touching anything.
    std::weak_ptr<SubscriptionLookup> weakLookup = lookup;
    // The store may keep the handler: it holds the store only weakly.
    std::weak_ptr<PVDAccountStore> weakStore = store;
    store->performSubscriptionStatusRequest(
        key,
        [weakLookup, weakStore, key, id](std::optional<uint64_t> capabilities, FKErrorPtr error) {
            auto l = weakLookup.lock();
            auto store = weakStore.lock();
            if (!l || !store) return;
            bool valid;
            // Without usable capabilities the answer depends on local content: an account with
            // playable items on the device still counts as valid after a failed request.
            if (error || !capabilities) {
                os_log_error(PVDLogFacility(), "Failed to determine SubscriptionStatus %@",
                             error ? error->description() : std::string());
                valid = store->accountHasLocalPlayableContent(key);
                os_log(PVDLogFacility(), "The account %@ localPlaybackContent",
                       valid ? "has" : "does not have");
            } else {
                // Only bit 0 decides: capabilities 5 (binary 101) give true, 6 (binary 110) give
                // false.
                valid = (*capabilities & 1u) != 0;
                os_log_info(PVDLogFacility(), "Fetched Subscription Status %d", valid ? 1 : 0);
            }
            {
                std::lock_guard<std::mutex> guard(l->mu);
                if (l->answered) return;
                l->valid = valid;
            }
            os_signpost_interval_end(
                PVDSignpostFacility(), id, "CheckSubscriptionStatus",
                "LookupFinishedWithStatus=%{signpost.description:attribute,public}@",
                valid ? "YES" : "NO");
            // The semaphore counts, so a handler that runs before the wait below begins is not
            // lost: the wait then returns at once.
            dispatch_semaphore_signal(l->done);
        });
    // The limit is in seconds and is scaled to nanoseconds here; a limit of 2 would become
    // 2,000,000,000.
    dispatch_semaphore_wait(
        lookup->done, dispatch_time(DISPATCH_TIME_NOW,
                                    static_cast<int64_t>(PVMelvraCloudSubscriptionStatusMaxTimeOut *
                                                         NSEC_PER_SEC)));
    bool valid;
    {
        // The lock is needed even after the wait, as the handler may be writing at the moment the
        // time runs out. If it gets the lock first, its value is still used.
        std::lock_guard<std::mutex> guard(lookup->mu);
        lookup->answered = true;
        valid = lookup->valid;
    }
    cache.setObject(FKValue(valid), key);
    return valid;
}

// The cache outlives each PVDAccount, so a new object alone doesn't force a fresh status request.
void PVDAccount::resetSubscriptionCacheForTesting() {
    subscriptionCache().removeAllObjects();
}
