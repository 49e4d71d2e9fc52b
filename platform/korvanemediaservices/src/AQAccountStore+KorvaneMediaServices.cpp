/*
 * Free functions that look up accounts by scanning a store's list in order and returning the first
 * match. A null store and a search without a match both give null, so callers cannot tell them
 * apart. The two field readers pass on the account's own reference, which must not be used once
 * that account is gone.
 */
#include <algorithm>

#include "korvanemediaservices/AQAccountStore+KorvaneMediaServices.h"

std::shared_ptr<AQAccountStore> qsv_sharedAccountStore() {
    return AQAccountStore::defaultStore();
}

std::shared_ptr<const AQAccount> qsv_MelvraAccountWithHomeUserIdentifier(
    const std::shared_ptr<AQAccountStore>& store, const FKUUID& homeUserIdentifier) {
    if (!store) return nullptr;
    for (auto& account : store->accounts()) {
        const auto& users = account->homeUserIdentifiers();
        if (std::find(users.begin(), users.end(), homeUserIdentifier) != users.end())
            return account;
    }
    return nullptr;
}

std::shared_ptr<const AQAccount> qsv_activeMelvraAccount(
    const std::shared_ptr<AQAccountStore>& store) {
    if (!store) return nullptr;
    for (auto& account : store->accounts())
        if (account->isActive()) return account;
    return nullptr;
}

const std::string& qsv_QXID(const AQAccount& account) {
    return account.QXID();
}

const std::vector<FKUUID>& qsv_homeUserIdentifiers(const AQAccount& account) {
    return account.homeUserIdentifiers();
}
