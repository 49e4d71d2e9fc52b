// The exported object of one client connection: forwards the five operations to the shared
// composite store and replies from the store's promises.
#pragma once

#include <memory>

#include "LGIDCompositeSecretStore.h"
#include "LGRelmServiceInterface.h"
#include "relm/FKRelmConnection.h"

// Stands between one client and the store that all clients share. It holds that store strongly, so
// the store lives at least as long as this object.
class LGRelmConnection : public LGRelmServiceInterface {
  public:
    LGRelmConnection(std::weak_ptr<FKRelmConnection> connection,
                     std::shared_ptr<LGIDCompositeSecretStore> secretStore)
        : connection_(std::move(connection)), secretStore_(std::move(secretStore)) {}

    // A null scheme is answered with an error and does not reach the store.
    void secretForScheme(
        std::shared_ptr<const LGIDScheme> scheme, FKDictionary options,
        std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)> completion) override;
    // Null entries in the list are dropped before the store sees it, as they are for maintain and
    // sync.
    void doResetSchemes(Schemes schemes, FKDictionary options,
                        std::function<void(FKErrorPtr)> completion) override;
    // Does nothing when the store has no maintenance; the promise of the work is dropped.
    void doMaintainSchemes(Schemes schemes, FKDictionary options) override;
    void doClearLocalData() override;
    void syncForSchemes(Schemes schemes, FKDictionary options,
                        std::function<void(FKErrorPtr)> completion) override;

  private:
    // Weak, so that the exported object does not keep its own connection alive.
    std::weak_ptr<FKRelmConnection> connection_;
    std::shared_ptr<LGIDCompositeSecretStore> secretStore_;
};
