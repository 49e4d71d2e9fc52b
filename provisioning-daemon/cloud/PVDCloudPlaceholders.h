// Narrow interfaces of the cloud side that the daemon's start-up and home manager call. Their
// bodies answer at once; the cloud side fills them in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CRContainer+PVDCloudDataContainer.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"

// A database of the private container, as the cloud manager subscribes to it.
enum class PVDCirrakDatabaseScope { Private, Shared };

// The push connection (opened by sharedService).
class PVDPushService {
  public:
    static std::shared_ptr<PVDPushService> sharedService();
};

// The cloud account and subscriptions.
class PVDCloudManager {
  public:
    static std::shared_ptr<PVDCloudManager> sharedManager();
    // addSubscriptionForDatabase: (recorded; answers nothing yet)
    void addSubscriptionForDatabase(PVDCirrakDatabaseScope scope);
    std::vector<std::string> subscriptions() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::string> subscriptions_;
};

class DVHomeCloudShareInvitation;

// Accepting a home owner's zone share.
class PVDHomeCloudShareCreate {
  public:
    // acceptInvitation:completion: — hands back the acceptance token text, or an error. Until
    // the share code lands it answers that accepting is not available.
    static void acceptInvitation(
        const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
        std::function<void(std::optional<std::string> token, FKErrorPtr error)> completion);
};
