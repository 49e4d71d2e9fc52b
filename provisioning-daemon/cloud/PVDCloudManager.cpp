/*
 * Follows the cloud account's state, subscribes to database changes and turns pushes into syncs.
 * An account notification hops to the serial queue, where a flag lets one check run at a time; the
 * fetched account info then either resets the stored state or leads to a data refresh. Two locks
 * guard the state: one the account info and failure count, the other the check flag. Each path
 * that ends a check must clear that flag, or later notifications are ignored. Requests and
 * observers hold the manager weakly, so it can go away while they are pending.
 */
#include "PVDCloudManager.h"

#include <algorithm>

#include "PVDConstants.h"
#include "PVDDataController.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "cirrak/CRNotification.h"
#include "fundra/FKProcessShared.h"
#include "provisa/PVDeviceInfo.h"

namespace {

// Failure count at which retries stop. The first and second retryable failures lead to another
// attempt, the third does not. One count serves both databases.
constexpr uint64_t kMaxSubscriptionFailures = 3;

// Holds no state: the push service gets an object to call, and each call goes on to the matching
// static function of PVDCloudManager.
class CloudManagerConsumer final : public PVDPushConsumer {
  public:
    std::string pushTopic() const override { return PVDCloudManager::pushTopic(); }
    bool shouldEnablePushTopic() const override { return PVDCloudManager::shouldEnablePushTopic(); }
    void handlePushNotification(const KPNIncomingMessagePtr& message) const override {
        PVDCloudManager::handlePushNotification(message);
    }
};

}  // namespace

std::shared_ptr<PVDCloudManager> PVDCloudManager::sharedManager() {
    static const auto shared = create();
    return shared;
}

// Built in two steps because weak_from_this, which init uses, gives an empty pointer until a
// shared_ptr owns the object. Calling init from the constructor would register handlers that could
// never reach the manager.
std::shared_ptr<PVDCloudManager> PVDCloudManager::create() {
    auto manager = std::make_shared<PVDCloudManager>();
    manager->init();
    return manager;
}

// The null attribute makes the queue serial, so account work queued on it runs one block after
// another.
PVDCloudManager::PVDCloudManager()
    : serialQueue_(dispatch_queue_create(
          "com.korvane.provisad.CloudManager",
          dispatch_queue_attr_make_with_qos_class(nullptr, QOS_CLASS_USER_INTERACTIVE, 0))) {}

void PVDCloudManager::init() {
    auto center = FKNotificationCenter::defaultCenter();
    // The notification center keeps the handler, so a strong reference here would keep the manager
    // alive and its destructor would never remove the observers.
    std::weak_ptr<PVDCloudManager> weak = weak_from_this();
    auto handler = [weak](const FKNotification& notification) {
        if (auto self = weak.lock()) self->_handleCRAccountStatusChanged(notification);
    };
    accountObserver_ = center->addObserverForName(CRAccountChangedNotification, handler);
    identityObserver_ = center->addObserverForName(CRIdentityUpdateNotification, handler);
}

// A manager built without create has no observers, hence the checks before removal.
PVDCloudManager::~PVDCloudManager() {
    auto center = FKNotificationCenter::defaultCenter();
    if (accountObserver_) center->removeObserver(accountObserver_);
    if (identityObserver_) center->removeObserver(identityObserver_);
}

CRAccountInfoPtr PVDCloudManager::accountInfo() {
    std::lock_guard<os_unfair_lock> lock(stateLock_);
    return accountInfo_;
}

void PVDCloudManager::setAccountInfo(CRAccountInfoPtr info) {
    std::lock_guard<os_unfair_lock> lock(stateLock_);
    accountInfo_ = std::move(info);
}

uint64_t PVDCloudManager::subscriptionFailure() {
    std::lock_guard<os_unfair_lock> lock(stateLock_);
    return subscriptionFailure_;
}

bool PVDCloudManager::isAccountCheckInProgress() {
    std::lock_guard<os_unfair_lock> lock(accountCheckLock_);
    return isAccountCheckInProgress_;
}

// The block runs with the lock held and the lock is not recursive, so the block must not call
// isAccountCheckInProgress or finishAccountCheck.
void PVDCloudManager::_withAccountCheckLock(const std::function<void()>& block) {
    std::lock_guard<os_unfair_lock> lock(accountCheckLock_);
    block();
}

// ---- account changes ----

void PVDCloudManager::_handleCRAccountStatusChanged(const FKNotification& notification) {
    os_log(PVDLogFacility(), "Received notification %@", notification.name);
    std::weak_ptr<PVDCloudManager> weak = weak_from_this();
    // Leaves the notifying thread at once; testing and setting the flag happen later, on the
    // serial queue.
    dispatch_async(serialQueue_, [weak] {
        auto self = weak.lock();
        if (!self) {
            os_log_error(PVDLogFacility(), "Failed to check Cirrak account status; missing self");
            return;
        }
        bool start = false;
        self->_withAccountCheckLock([&] {
            // A notification that arrives during a check is dropped, not queued.
            if (self->isAccountCheckInProgress_) return;
            self->isAccountCheckInProgress_ = true;
            start = true;
        });
        // Started after the lock is released, because a completion that answered at once would
        // take the same lock in finishAccountCheck.
        if (start) self->_checkAccountStatus();
    });
}

void PVDCloudManager::finishAccountCheck() {
    _withAccountCheckLock([this] { isAccountCheckInProgress_ = false; });
}

void PVDCloudManager::_checkAccountStatus() {
    std::weak_ptr<PVDCloudManager> weak = weak_from_this();
    // The answer arrives later, so the check outlives the serial queue block that started it; the
    // flag, not the queue, is what keeps a second check out.
    PVDRecordLayer::shared()->accountInfo([weak](CRAccountInfoPtr info, FKErrorPtr error) {
        auto self = weak.lock();
        if (!self) {
            os_log_error(PVDLogFacility(), "Failed to check Cirrak account status; missing self");
            return;
        }
        // A failed fetch changes neither the stored account nor the defaults; the next
        // notification starts afresh.
        if (error || !info) {
            os_log_error(PVDLogFacility(), "Failed to fetchAccountInfo %@", error);
            self->finishAccountCheck();
            return;
        }
        os_log(PVDLogFacility(),
               "Fetched accountInfo %@ : Status of encryption: %d AccountStatus: %@", info,
               int(info->supportsDeviceToDeviceEncryption()),
               CRStringFromAccountStatus(info->accountStatus()));
        // Three outcomes are acted on: no account, an available account without encryption, and an
        // available one with it. Other states, such as one that could not be determined, change
        // nothing and just end the check.
        if (info->accountStatus() == CRAccountStatusNoAccount) {
            self->_handleAccountStatusUnsupported();
        } else if (info->accountStatus() == CRAccountStatusAvailable &&
                   !info->supportsDeviceToDeviceEncryption()) {
            os_log_error(PVDLogFacility(), "*** Device does not support Encryption ***");
            // Unlike the no-account case, local private and shared data is kept here; the flag and
            // the stored account are reset.
            PVDDefaultsManager::sharedManager()->setObject(FKValue(false),
                                                           kCRAccountSupportsDugrelKey);
            // With the stored account gone, the same account is not skipped as unchanged once it
            // gains encryption.
            self->setAccountInfo(nullptr);
        } else if (info->accountStatus() == CRAccountStatusAvailable) {
            // The check is over before the queued handler runs: a change the handler's work
            // brings about (or that arrives while it runs) starts a check of its own.
            self->finishAccountCheck();
            std::weak_ptr<PVDCloudManager> weakAgain = self;
            dispatch_async(self->serialQueue_, [weakAgain, info] {
                if (auto manager = weakAgain.lock()) manager->_handleDeviceSupportsEncryption(info);
            });
            // Returns here because the flag is already cleared. Clearing it again at the end could
            // wipe the flag of a newer check that has started since.
            return;
        }
        self->finishAccountCheck();
    });
}

// Resets everything tied to the account. The false flag also means that the next account with
// encryption triggers a refresh.
void PVDCloudManager::_handleAccountStatusUnsupported() {
    setAccountInfo(nullptr);
    auto defaults = PVDDefaultsManager::sharedManager();
    defaults->setObject(FKValue(false), kCRAccountSupportsDugrelKey);
    defaults->clearPrivateAndSharedLocalData();
}

void PVDCloudManager::_handleDeviceSupportsEncryption(const CRAccountInfoPtr& info) {
    // An equal account ends the work here, so repeated notifications about the same account cause
    // no further writes or refreshes.
    auto stored = accountInfo();
    if (stored && info && stored->isEqual(*info)) {
        os_log(PVDLogFacility(), "AccountInfo is the same, skipping update");
        return;
    }
    // Tested before the account is stored, so an account without valid credentials is not
    // remembered and gets looked at again on the next notification.
    if (!info || !info->hasValidCredentials()) {
        os_log_error(PVDLogFacility(), "User does not have valid credentials on account, skipping");
        return;
    }
    // Stored before the flag is read. When the flag is already true and account A gives way to B,
    // B is remembered but no refresh is asked for.
    setAccountInfo(info);
    auto defaults = PVDDefaultsManager::sharedManager();
    // A flag of the wrong kind reads as not set.
    if (defaults->objectForDefault(kCRAccountSupportsDugrelKey).asBool().value_or(false)) {
        os_log(PVDLogFacility(), "Dugrel enabled on device, skipping data refresh");
        return;
    }
    // Set before the refresh starts and not taken back if it fails, so a failed refresh is logged
    // and not repeated by the next account notification.
    defaults->setObject(FKValue(true), kCRAccountSupportsDugrelKey);
    PVDDataController::sharedInstance()->refreshDataForReason(
        PVDDataRefreshReasonCirrakNotification, [](bool success, FKErrorPtr error) {
            if (success && !error)
                os_log(PVDLogFacility(), "Successfully refreshed data after CRAccountInfo changed");
            else
                os_log_error(PVDLogFacility(),
                             "Failed to refresh data after CRAccountInfo changed %@", error);
        });
}

// ---- access ----

void PVDCloudManager::isCirrakAccessAvailable(PVDBoolCompletion completion) {
    if (!completion) {
        os_log(PVDLogFacility(), "%s, nil completion handler",
               "-[PVDCloudManager isCirrakAccessAvailable:]");
        return;
    }
    PVDRecordLayer::shared()->accountInfo([completion](CRAccountInfoPtr info, FKErrorPtr error) {
        // The fetch error is passed on unchanged, and may be null when the info is simply missing.
        if (!info || error) {
            completion(false, error);
            return;
        }
        // An undetermined state answers false without an error, so callers must look at the
        // boolean and not take a null error as a yes.
        if (info->accountStatus() == CRAccountStatusCouldNotDetermine) {
            completion(false, nullptr);
            return;
        }
        if (info->accountStatus() == CRAccountStatusAvailable &&
            info->supportsDeviceToDeviceEncryption()) {
            completion(true, nullptr);
            return;
        }
        os_log(PVDLogFacility(), "Current account state %@",
               CRStringFromAccountStatus(info->accountStatus()));
        // Reached for the remaining states, including an available account without encryption;
        // they are reported as service unavailable.
        completion(false, FKError::errorWithDomain(CRErrorDomain, CRErrorServiceUnavailable));
    });
}

// ---- subscriptions ----

void PVDCloudManager::addSubscriptionForDatabase(const CRDatabasePtr& database) {
    if (!database) return;
    // Stays null for any scope but private and shared, which is how the check below recognises an
    // unsupported database.
    const char* identifier = nullptr;
    if (database->databaseScope() == CRDatabaseScopePrivate)
        identifier = kPVDPrivateDatabaseSubscriptionID;
    else if (database->databaseScope() == CRDatabaseScopeShared)
        identifier = kPVDSharedDatabaseSubscriptionID;
    if (!identifier) {
        os_log_error(PVDLogFacility(), "Unsupported database scope, failed to add subscription");
        os_log_error(PVDLogFacility(), "Error adding subscription, unsupported database %@",
                     CRDatabaseScopeString(database->databaseScope()));
        return;
    }
    // Both are held weakly, so neither a pending request nor a delayed retry keeps the manager or
    // the database alive; a retry does nothing once either is gone.
    std::weak_ptr<PVDCloudManager> weakSelf = weak_from_this();
    std::weak_ptr<CRDatabase> weakDatabase = database;
    PVDRecordLayer::shared()->addSubscriptionForDatabaseWithIdentifier(
        database, identifier, [weakSelf, weakDatabase](bool success, FKErrorPtr error) {
            if (success && !error) {
                os_log(PVDLogFacility(), "Successfully added database subscription");
                return;
            }
            os_log(PVDLogFacility(), "Failed to add subscription to database %@", error);
            auto self = weakSelf.lock();
            if (!self) return;
            // A rejected request is final. Putting the count at its limit also stops retries after
            // later temporary failures: the next one makes it 4, and 4 is not below 3.
            if (CRErrorHasErrorCode(error, CRErrorServerRejectedRequest)) {
                os_log_error(PVDLogFacility(), "Received CRError: CRErrorServerRejectedRequest %@",
                             error);
                std::lock_guard<os_unfair_lock> lock(self->stateLock_);
                self->subscriptionFailure_ = kMaxSubscriptionFailures;
                return;
            }
            // Other errors than an unavailable service or a rate limit are neither counted nor
            // retried.
            if (!CRErrorHasErrorCode(error, CRErrorServiceUnavailable) &&
                !CRErrorHasErrorCode(error, CRErrorRequestRateLimited))
                return;
            // A missing retry-after (or one that is not a number) reads as 0.
            double retryAfter = 0;
            if (error) {
                auto value = error->userInfo().find(CRErrorRetryAfterKey);
                // Negative waits are raised to 0, so the delay computed below is at least one
                // second.
                if (value != error->userInfo().end() && value->second.isNumber())
                    retryAfter = std::max(0.0, value->second.doubleValue());
            }
            os_log(PVDLogFacility(), "Cirrak asked us to re-try after %f", retryAfter);
            bool retry;
            {
                std::lock_guard<os_unfair_lock> lock(self->stateLock_);
                // Counting and comparing happen under one lock, since the two databases'
                // completions may run at the same time. The result is carried out in a local so
                // that logging and scheduling run unlocked.
                ++self->subscriptionFailure_;
                retry = self->subscriptionFailure_ < kMaxSubscriptionFailures;
            }
            if (!retry) return;
            os_log(PVDLogFacility(), "Retrying...add subscription to database");
            // One second is added to the requested wait: 5 becomes 6 seconds, and a missing value
            // still waits 1 second instead of retrying at once.
            dispatch_after(
                dispatch_time(DISPATCH_TIME_NOW, int64_t((retryAfter + 1) * double(NSEC_PER_SEC))),
                dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                [weakSelf, weakDatabase] {
                    auto manager = weakSelf.lock();
                    auto db = weakDatabase.lock();
                    // Goes through the whole method again, so a retry that fails is counted and
                    // judged like the first attempt.
                    if (manager && db) manager->addSubscriptionForDatabase(db);
                });
        });
}

// ---- pushes ----

std::string PVDCloudManager::pushTopic() {
    return std::string(CRPushTopicPrefix) + "com.korvane.provisad";
}

bool PVDCloudManager::shouldEnablePushTopic() {
    return PVDeviceInfo::deviceCanManageMultiUser();
}

// The same consumer is returned on each call, so its address can stand for the class.
std::shared_ptr<const PVDPushConsumer> PVDCloudManager::pushConsumer() {
    static const auto& consumer = FKMakeProcessShared<const CloudManagerConsumer>();
    return consumer;
}

void PVDCloudManager::handlePushNotification(const KPNIncomingMessagePtr& message) {
    os_log(PVDLogFacility(), "Handling a Cirrak push notification");
    // A push without a message is logged and ignored.
    if (!message) return;
    auto notification =
        CRNotification::notificationFromRemoteNotificationDictionary(message->userInfo());
    if (!notification) {
        os_log_error(PVDLogFacility(), "Failed to create CrNotification from KPNIncomingMessage %@",
                     FKValue(message->userInfo()));
        return;
    }
    // Other kinds of cloud notification name no database to sync, so they end here.
    auto database = std::dynamic_pointer_cast<const CRDatabaseNotification>(notification);
    if (!database) {
        os_log_error(PVDLogFacility(), "CRNotification not of type databaseNotification");
        return;
    }
    int64_t scope = database->databaseScope();
    os_log(PVDLogFacility(), "A Cirrak database changed in DatabaseScope = %@",
           CRDatabaseScopeString(scope));
    // Public data is not synced from a push; such a push is logged as an error and dropped.
    if (scope == CRDatabaseScopePublic) {
        os_log_error(PVDLogFacility(), "** Error! Data in publicDatabase changed! **");
        return;
    }
    // Keeps unknown scope values away from the record layer.
    if (scope != CRDatabaseScopePrivate && scope != CRDatabaseScopeShared) return;
    // A push only ever starts a sync of the database it names.
    PVDRecordLayer::shared()->refreshDatabase(scope, [scope](FKErrorPtr error) {
        // The outcome is just logged: a failed sync is not retried here.
        if (!error) return;
        if (scope == CRDatabaseScopePrivate)
            os_log_error(PVDLogFacility(), "Error synching contents on PrivateDB %{private}@",
                         error);
        else
            os_log_error(PVDLogFacility(), "Error synching contents on SharedDB %{private}@",
                         error);
    });
}
