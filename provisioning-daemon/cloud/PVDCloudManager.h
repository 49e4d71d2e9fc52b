// Watches the device's cloud account: one account check at a time after an account or identity
// change, noting an account without end-to-end encrypted identities (or none) in the defaults
// suite and asking for a refresh when the first account that has them appears. Answers whether
// cloud access can be used, adds the change subscriptions of the private and shared databases
// with bounded retries, and turns a push that names a changed database into a sync of it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "PVDPushConsumer.h"
#include "PVDRecordLayer.h"
#include "cirrak/CRAccountInfo.h"
#include "cirrak/CRDatabase.h"
#include "fundra/FKNotificationCenter.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

inline constexpr const char* kPVDPrivateDatabaseSubscriptionID =
    "com.korvane.pvd.privateDatabaseSubscription";
inline constexpr const char* kPVDSharedDatabaseSubscriptionID =
    "com.korvane.pvd.sharedDatabaseSubscription";

class PVDCloudManager : public std::enable_shared_from_this<PVDCloudManager> {
  public:
    static std::shared_ptr<PVDCloudManager> sharedManager();
    // init: a manager registered for the account and identity notifications.
    static std::shared_ptr<PVDCloudManager> create();
    ~PVDCloudManager();

    // (available, error); answers on the cloud framework's queue and keeps no state.
    void isCirrakAccessAvailable(PVDBoolCompletion completion);
    void addSubscriptionForDatabase(const CRDatabasePtr& database);

    // ---- push consumer (class operations) ----
    static std::string pushTopic();
    static bool shouldEnablePushTopic();
    static void handlePushNotification(const KPNIncomingMessagePtr& message);
    // The consumer that stands for this class in the push service's list.
    static std::shared_ptr<const PVDPushConsumer> pushConsumer();

    // ---- internal ----
    void _handleCRAccountStatusChanged(const FKNotification& notification);
    void _checkAccountStatus();
    void _handleAccountStatusUnsupported();
    void _handleDeviceSupportsEncryption(const CRAccountInfoPtr& info);
    void _withAccountCheckLock(const std::function<void()>& block);

    CRAccountInfoPtr accountInfo();
    void setAccountInfo(CRAccountInfoPtr info);
    const dispatch_queue_t& serialQueue() const { return serialQueue_; }
    void setSerialQueue(dispatch_queue_t queue) { serialQueue_ = std::move(queue); }
    uint64_t subscriptionFailure();
    bool isAccountCheckInProgress();

    PVDCloudManager();

  private:
    void init();
    void finishAccountCheck();

    os_unfair_lock stateLock_ = OS_UNFAIR_LOCK_INIT;  // subscription count and account info
    uint64_t subscriptionFailure_ = 0;
    bool isAccountCheckInProgress_ = false;
    os_unfair_lock accountCheckLock_ = OS_UNFAIR_LOCK_INIT;
    CRAccountInfoPtr accountInfo_;
    dispatch_queue_t serialQueue_;
    FKNotificationObserverPtr accountObserver_;
    FKNotificationObserverPtr identityObserver_;
};
