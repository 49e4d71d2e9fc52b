// Users and developer rights as the framework sees them.
#pragma once

#include <sys/types.h>

#include <string>

#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

// The user identity of an effective user id: a name-based (version 5 style) UUID of the id, the
// same in every process.
FKUUID PXCopyUserUUIDFromRelmEUID(uid_t euid);
// Whether the value of "com.korvane.developer.networking.plexon" grants network-extension use:
// the boolean true, or a non-empty array of strings.
bool PXGetEntitlement(const FKValue& value);

class PXTunnelProviderProtocol {
  public:
    // A legacy plugin type is one the old VPN plugin interface declares: some installed app
    // lists it under "com.korvane.networking.vpn.configuration" without shipping a provider
    // extension for it.
    static bool isLegacyPluginType(const std::string& pluginType);
};
