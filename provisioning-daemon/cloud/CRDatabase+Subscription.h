// The content-available database subscription that makes the cloud push the database's changes
// to the daemon.
#pragma once

#include <functional>
#include <string>

#include "cirrak/CRDatabase.h"
#include "fundra/FKError.h"

// addSubscriptionForDatabaseWithIdentifier:completion: — an existing subscription answers true
// without a save; a network error (3, 4) or a fatal error answers false and saves nothing; any
// other fetch error leads to a save.
void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr& database,
                                              const std::string& identifier,
                                              std::function<void(bool, FKErrorPtr)> completion);
// _addSubscriptionWithIdentifier:completion:
void _addSubscriptionWithIdentifier(const CRDatabasePtr& database, const std::string& identifier,
                                    std::function<void(bool, FKErrorPtr)> completion);
