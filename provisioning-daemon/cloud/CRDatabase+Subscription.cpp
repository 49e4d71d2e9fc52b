/*
 * Makes sure a database has a content-available subscription under a given identifier, creating it
 * only when needed. The public entry point first fetches by identifier; its callback then either
 * answers the caller or hands over to the helper, which builds and saves a new subscription. Both
 * steps run as queued operations, so with valid arguments the result arrives through the
 * completion block, which may be empty.
 */
#include "CRDatabase+PVDCloudDatabase.h"
#include "CRDatabase+Subscription.h"
#include "PVDLogFacility.h"
#include "cirrak/CRError.h"
#include "cirrak/CRNotification.h"
#include "cirrak/CRSubscription.h"
#include "cirrak/operations/CRFetchSubscriptionsOperation.h"
#include "cirrak/operations/CRModifySubscriptionsOperation.h"
#include "provisa/ProvisaConstants.h"

void _addSubscriptionWithIdentifier(const CRDatabasePtr& database, const std::string& identifier,
                                    std::function<void(bool, FKErrorPtr)> completion) {
    // An empty identifier becomes a null subscription, so the check below covers both bad
    // arguments and a failed init.
    std::shared_ptr<CRDatabaseSubscription> subscription =
        identifier.empty() ? nullptr : CRDatabaseSubscription::initWithSubscriptionID(identifier);
    if (!subscription || !database) {
        os_log_error(PVDLogFacility(), "Failed to add subscription, nil CRSubscription object");
        if (completion)
            completion(false, FKError::errorWithDomain(PVErrorDomain, PVErrorInvalidArgument));
        return;
    }
    auto info = std::make_shared<CRNotificationInfo>();
    info->setShouldSendContentAvailable(true);
    subscription->setNotificationInfo(info);
    auto operation = std::make_shared<CRModifySubscriptionsOperation>(
        std::vector<CRSubscriptionPtr>{subscription}, std::vector<std::string>{});
    // Only the completion is captured, by value, because the block may run after this function has
    // returned.
    operation->setModifySubscriptionsCompletionBlock(
        [completion](const std::vector<CRSubscriptionPtr>& saved, const std::vector<std::string>&,
                     FKErrorPtr error) {
            if (saved.empty())
                os_log_error(PVDLogFacility(), "Failed to save Subscription, %{private}@", error);
            // The saved list is there (also empty) unless the whole operation failed.
            bool returned = !error || CRErrorIsCode(error, CRErrorPartialFailure);
            // A partial failure passes true together with its error, so the flag alone does not
            // tell that the subscription was saved.
            if (completion) completion(returned, error);
        });
    // Subscription operations always run at utility quality of service.
    PVDAddOperation(*database, operation, nullptr);
}

void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr& database,
                                              const std::string& identifier,
                                              std::function<void(bool, FKErrorPtr)> completion) {
    // Bad arguments go straight to the helper, which logs and reports them; this also keeps a null
    // database from being dereferenced below.
    if (!database || identifier.empty())
        return _addSubscriptionWithIdentifier(database, identifier, std::move(completion));
    auto operation =
        std::make_shared<CRFetchSubscriptionsOperation>(std::vector<std::string>{identifier});
    operation->setFetchSubscriptionCompletionBlock(
        [database, identifier, completion](
            const std::map<std::string, CRSubscriptionPtr>& subscriptions, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Hit error when trying to fetch subscription %@",
                             error);
                // Other errors fall through to the save.
                if (CRErrorHasErrorCode(error, CRErrorNetworkUnavailable) ||
                    CRErrorHasErrorCode(error, CRErrorNetworkFailure) || isErrorFatal(error)) {
                    if (completion) completion(false, error);
                    return;
                }
            } else if (subscriptions.count(identifier)) {
                if (completion) completion(true, nullptr);
                return;
            }
            // Reached after a tolerated fetch error, or after a clean fetch whose map lacks the
            // identifier.
            _addSubscriptionWithIdentifier(database, identifier, completion);
        });
    PVDAddOperation(*database, operation, nullptr);
}
