// The process-wide store of the service: routes each scheme to the secret store of its container
// and kind ("Cloud-<container>" for user schemes, which sync, "Local-<container>" for the others)
// and combines the answers of several stores.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/LGIDCirrakStore.h"
#include "store/LGIDSecretStore.h"

class LGIDCompositeSecretStore : public LGIDSecretStore {
  public:
    static std::string storeKeyForScheme(const LGIDScheme& scheme);
    // The store of the scheme, made on first use; nothing, with the error, when it cannot be
    // made.
    std::shared_ptr<LGIDCirrakStore> secretStoreForScheme(const LGIDScheme& scheme,
                                                          FKErrorPtr* error);
    std::map<std::string, std::vector<LGIDSchemePtr>> schemesGroupedByStore(
        const std::vector<LGIDSchemePtr>& schemes) const;

    LGPromisePtr secretForScheme(const LGIDSchemePtr& scheme, const FKDictionary& options) override;
    LGPromisePtr resetSchemes(const std::vector<LGIDSchemePtr>& schemes,
                              const FKDictionary& options) override;
    bool respondsToMaintenance() const override { return true; }
    LGPromisePtr maintainSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                 const FKDictionary& options) override;
    LGPromisePtr syncForSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                const FKDictionary& options) override;
    void clearLocalData() override;
    std::string debugInfo() override;

  private:
    enum class Kind { Reset, Maintain, Sync };
    LGPromisePtr forEachGroup(const std::vector<LGIDSchemePtr>& schemes,
                              const FKDictionary& options, Kind kind);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LGIDCirrakStore>> stores_;
};
