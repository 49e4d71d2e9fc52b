// Identities (a certificate with its private key) in the keychain, as the framework keeps them
// for VPN protocols and relays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

// The keychain access group of the framework's identities.
inline constexpr const char* kPXIdentityAccessGroup = "com.korvane.plexon";

class PXIdentityKeychainItem {
  public:
    // Imports a PKCS12 blob: its identity first, then each further certificate of the blob, in
    // order. Answers the persistent references of the items (empty when the blob or passphrase
    // is wrong). Items already there are reused.
    static std::vector<FKData> importPKCS12Data(const FKData& data, const std::string& passphrase);
    // The identities of the domain (0: the system keychain), or only the one of the persistent
    // reference: an array of {"persistent-reference": data, "label": string}; none when empty.
    static FKValue copyIdentities(const std::optional<FKData>& reference, int64_t domain);
};
