// Testing face of the store-account stand-in.
#pragma once

#include <string>

// Writes "/etc/accora/accounts.json" below the current device root.
void AQTestingWriteAccounts(const std::string& json);
