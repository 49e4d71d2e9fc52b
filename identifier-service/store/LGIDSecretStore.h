// What a secret store offers: secrets, resets, syncs, maintenance and clearing the local data.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "model/LGIDScheme.h"
#include "promise/LGPromise.h"

class LGIDSecretStore {
  public:
    virtual ~LGIDSecretStore() = default;
    // A promise of an LGIDSecret.
    virtual LGPromisePtr secretForScheme(const LGIDSchemePtr& scheme,
                                         const FKDictionary& options) = 0;
    // A promise of true.
    virtual LGPromisePtr resetSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                      const FKDictionary& options) = 0;
    // A promise of true, or nothing from a store without a sync engine.
    virtual LGPromisePtr syncForSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                        const FKDictionary& options) = 0;
    virtual void clearLocalData() = 0;
    // Optional maintenance: stores that offer it answer true from respondsToMaintenance.
    virtual bool respondsToMaintenance() const { return false; }
    virtual LGPromisePtr maintainSchemes(const std::vector<LGIDSchemePtr>&, const FKDictionary&) {
        return nullptr;
    }
    // A diagnostic description (nothing in the service asks for it).
    virtual std::string debugInfo() { return {}; }
};
