// Users and developer rights as the framework sees them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

// The user identity of an effective user id: a name-based (version 5 style) UUID of the id, the
// same in every process.
FKUUID PXCopyUserUUIDFromRelmEUID(uid_t euid);
// Whether the value of "com.korvane.developer.networking.plexon" grants network-extension use:
// the boolean true, or a non-empty array of strings.
bool PXGetEntitlement(const FKValue& value);
// The provider kinds the same value grants, one bit each: 0 packet tunnel
// ("packet-tunnel-provider"), 1 app proxy ("app-proxy-provider"), 2 content filter
// ("content-filter-provider"), 3 DNS proxy ("dns-proxy"), 4 DNS settings ("dns-settings"),
// 5 relay ("relay"); the "-systemextension" forms count as their kinds. The boolean true grants
// every kind; anything PXGetEntitlement refuses grants none.
inline constexpr uint64_t kPXEntitlementPacketTunnel = 1u << 0;
inline constexpr uint64_t kPXEntitlementAppProxy = 1u << 1;
uint64_t PXGetEntitlementFlags(const FKValue& value);

class PXTunnelProviderProtocol {
  public:
    // A legacy plugin type is one the old VPN plugin interface declares: some installed app
    // lists it under "com.korvane.networking.vpn.configuration" without shipping a provider
    // extension for it.
    static bool isLegacyPluginType(const std::string& pluginType);
};
