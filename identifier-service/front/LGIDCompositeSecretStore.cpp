/*
 * Answers each request through the store its scheme belongs to, and keeps the stores it has made
 * in one map. A request for one secret goes straight to its store; reset, maintain and sync split
 * their schemes by store key, run once per group and merge the promises into one. The mutex covers
 * the map and the making of stores, while later calls on the stores run outside it.
 */
#include "LGIDCompositeSecretStore.h"

std::string LGIDCompositeSecretStore::storeKeyForScheme(const LGIDScheme& scheme) {
    // The same test of idType sets the flag given to a new store in secretStoreForScheme, so the
    // two must change together. A user scheme and a scheme of another type with one container
    // identifier get two separate stores.
    return (scheme.idType == LGIDTypeUser ? "Cloud-" : "Local-") + scheme.containerIdentifier();
}

std::shared_ptr<LGIDCirrakStore> LGIDCompositeSecretStore::secretStoreForScheme(
    const LGIDScheme& scheme, FKErrorPtr* error) {
    const std::string key = storeKeyForScheme(scheme);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stores_.find(key);
    if (it != stores_.end()) return it->second;
    // Made while the lock is held, so two threads asking for one key get the same store. A failure
    // is not kept, and the next request tries again.
    auto store = LGIDCirrakStore::initWithContainerIdentifer(scheme.containerIdentifier(),
                                                             scheme.idType == LGIDTypeUser, error);
    if (store) stores_[key] = store;
    return store;
}

std::map<std::string, std::vector<LGIDSchemePtr>> LGIDCompositeSecretStore::schemesGroupedByStore(
    const std::vector<LGIDSchemePtr>& schemes) const {
    std::map<std::string, std::vector<LGIDSchemePtr>> groups;
    for (const auto& s : schemes)
        if (s) groups[storeKeyForScheme(*s)].push_back(s);
    return groups;
}

LGPromisePtr LGIDCompositeSecretStore::secretForScheme(const LGIDSchemePtr& scheme,
                                                       const FKDictionary& options) {
    FKErrorPtr error;
    // The scheme must not be null here; LGRelmConnection answers a missing one itself before
    // calling.
    auto store = secretStoreForScheme(*scheme, &error);
    if (!store) return LGPromise::promiseWithError(error);
    return store->secretForScheme(scheme, options);
}

LGPromisePtr LGIDCompositeSecretStore::forEachGroup(const std::vector<LGIDSchemePtr>& schemes,
                                                    const FKDictionary& options, Kind kind) {
    std::vector<LGPromisePtr> promises;
    for (const auto& [key, group] : schemesGroupedByStore(schemes)) {
        FKErrorPtr error;
        // A group has at least one scheme and all of them share its key, so the first can stand
        // for the rest. When its store cannot be made, a failed promise is added and the other
        // groups still run.
        auto store = secretStoreForScheme(*group.front(), &error);
        if (!store) {
            promises.push_back(LGPromise::promiseWithError(error));
            continue;
        }
        LGPromisePtr p;
        switch (kind) {
            case Kind::Reset:
                p = store->resetSchemes(group, options);
                break;
            case Kind::Maintain:
                // A store without maintenance leaves p null and adds nothing to the result.
                if (store->respondsToMaintenance()) p = store->maintainSchemes(group, options);
                break;
            case Kind::Sync:
                p = store->syncForSchemes(group, options);
                break;
        }
        if (p) promises.push_back(p);
    }
    // With no promise to wait for, reset and maintain answer true, but sync answers false.
    if (promises.empty()) return LGPromise::promiseWithResult(FKValue(kind != Kind::Sync));
    return LGPromise::promiseWithAll(promises)->thenWithBlock(
        [](const FKValue&) { return LGPromise::promiseWithResult(FKValue(true)); });
}

LGPromisePtr LGIDCompositeSecretStore::resetSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                                    const FKDictionary& options) {
    return forEachGroup(schemes, options, Kind::Reset);
}

LGPromisePtr LGIDCompositeSecretStore::maintainSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                                       const FKDictionary& options) {
    return forEachGroup(schemes, options, Kind::Maintain);
}

LGPromisePtr LGIDCompositeSecretStore::syncForSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                                      const FKDictionary& options) {
    return forEachGroup(schemes, options, Kind::Sync);
}

void LGIDCompositeSecretStore::clearLocalData() {
    std::map<std::string, std::shared_ptr<LGIDCirrakStore>> stores;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the lock is not held while each store clears its data.
        stores = stores_;
    }
    for (const auto& [key, store] : stores) store->clearLocalData();
}

std::string LGIDCompositeSecretStore::debugInfo() {
    std::map<std::string, std::shared_ptr<LGIDCirrakStore>> stores;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stores = stores_;
    }
    std::string out = "<LGIDCompositeSecretStore:";
    for (const auto& [key, store] : stores) out += " " + key + "=" + store->debugInfo();
    return out + ">";
}
