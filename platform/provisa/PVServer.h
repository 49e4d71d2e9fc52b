// The set-up framework's request server: a listener on kProvisaServerServiceName that admits
// only peers whose entitlement table entry holds kProvisaClientEntitlement as the boolean true,
// and exports to each admitted peer one object that forwards its calls to the two delegates.
// A refused peer is logged with its pid and the missing right.
#pragma once

#include <memory>

#include "provisa/PVAccountsImplementer.h"
#include "provisa/PVHomeSettingsProviding.h"
#include "relm/FKRelmListener.h"

class PVServer : public std::enable_shared_from_this<PVServer> {
  public:
    // initWithAccountsDelegate:homeSettingsDelegate: — the server holds both delegates weakly and
    // starts listening at once (adopting the launcher's socket when it handed one over).
    static std::shared_ptr<PVServer> initWithAccountsDelegate(
        std::weak_ptr<PVAccountsImplementer> accountsDelegate,
        std::weak_ptr<PVHomeSettingsProviding> homeSettingsDelegate);

    const std::shared_ptr<FKRelmListener>& listener() const { return listener_; }
    void invalidate();

    // Decides for each new peer (the listener's delegate forwards here).
    bool shouldAcceptNewConnection(const std::shared_ptr<FKRelmConnection>& newConnection);

  private:
    PVServer(std::weak_ptr<PVAccountsImplementer> accounts,
             std::weak_ptr<PVHomeSettingsProviding> homeSettings);
    std::weak_ptr<PVAccountsImplementer> accounts_;
    std::weak_ptr<PVHomeSettingsProviding> homeSettings_;
    std::shared_ptr<FKRelmListener> listener_;
};
