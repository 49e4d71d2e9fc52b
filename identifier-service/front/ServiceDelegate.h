// The listener's delegate: accepts the clients that hold the service's lookup right and exports
// to each an LGRelmConnection on the one shared composite store.
#pragma once

#include <memory>
#include <mutex>

#include "LGIDCompositeSecretStore.h"
#include "relm/FKRelmListener.h"

class ServiceDelegate : public FKRelmListenerDelegate,
                        public std::enable_shared_from_this<ServiceDelegate> {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>& listener,
                  const std::shared_ptr<FKRelmConnection>& newConnection) override;
    // The live shared store, or a new one.
    std::shared_ptr<LGIDCompositeSecretStore> secretStore();
    // Whether the shared store is gone.
    bool secretStoreReleased();

    // How long a connection's hold of the shared store outlasts the connection.
    static constexpr double kReleaseDelay = 30.0;

  private:
    std::mutex mutex_;
    std::weak_ptr<LGIDCompositeSecretStore> secretStore_;
};

// Sets the per-user directory suffix to the service's identifier and touches its temporary
// directory; a failure is logged.
void setupSandbox();
