/*
 * Hands out one push service and one cloud manager per process, each made on first use, and keeps
 * subscription scopes as plain text in a list instead of contacting a cloud. A mutex guards that
 * list, and readers get a copy of it.
 */
#include "PVDCloudPlaceholders.h"

#include "provisa/ProvisaConstants.h"

std::shared_ptr<PVDPushService> PVDPushService::sharedService() {
    static const auto shared = std::make_shared<PVDPushService>();
    return shared;
}

std::shared_ptr<PVDCloudManager> PVDCloudManager::sharedManager() {
    static const auto shared = std::make_shared<PVDCloudManager>();
    return shared;
}

void PVDCloudManager::addSubscriptionForDatabase(PVDCirrakDatabaseScope scope) {
    std::lock_guard<std::mutex> lock(mu_);
    subscriptions_.push_back(scope == PVDCirrakDatabaseScope::Private ? "private" : "shared");
}

std::vector<std::string> PVDCloudManager::subscriptions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return subscriptions_;
}

void PVDHomeCloudShareCreate::acceptInvitation(
    const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
    std::function<void(std::optional<std::string>, FKErrorPtr)> completion) {
    (void)invitation;
    // The answer comes on the caller's thread before this returns, so a caller must not hold a
    // lock that its completion also takes.
    if (!completion) return;
    completion(std::nullopt, FKError::make(PVErrorDomain, PVErrorNotAvailable,
                                           "Accepting cloud shares is not available yet."));
}
