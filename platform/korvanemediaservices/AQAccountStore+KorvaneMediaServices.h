// The media services' additions to the store-account framework: the store accounts of home
// users and the account directory identifier.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "accora/AQAccountStore.h"

std::shared_ptr<AQAccountStore> qsv_sharedAccountStore();
// The store account that the home user uses, or nothing.
std::shared_ptr<const AQAccount> qsv_MelvraAccountWithHomeUserIdentifier(
    const std::shared_ptr<AQAccountStore>& store, const FKUUID& homeUserIdentifier);
// The device's active store account, or nothing.
std::shared_ptr<const AQAccount> qsv_activeMelvraAccount(
    const std::shared_ptr<AQAccountStore>& store);
const std::string& qsv_QXID(const AQAccount& account);
const std::vector<FKUUID>& qsv_homeUserIdentifiers(const AQAccount& account);
